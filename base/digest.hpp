#pragma once
// SHA-256 through OpenSSL's EVP interface, fed piece by piece so that a file is never held in memory whole.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base::digest {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text) {
        update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // The digest as 64 lower-case hexadecimal digits. The object is spent afterwards.
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The SHA-256 of a file's content, read through a fixed buffer; the error is the read's ("No such file or directory").
Result<std::string> sha256_file(const std::filesystem::path& path);

// Every byte as two lower-case hexadecimal digits.
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace base::digest
