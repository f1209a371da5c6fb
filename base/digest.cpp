/*
 * Computes SHA-256 with an OpenSSL EVP digest context kept in Impl, so the header needs no OpenSSL
 * types. A Sha256 is ready once constructed, takes update any number of times, then finish_hex
 * once. sha256_file streams a file through it in 128 KiB pieces, and to_hex turns the digest bytes
 * into text.
 */
#include "base/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "base/files.hpp"

namespace base::digest {

struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;
    // Runs also when the constructor throws after EVP_MD_CTX_new, because impl_ already owns the
    // context by then.
    ~Impl() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->context = EVP_MD_CTX_new();
    if (impl_->context == nullptr || EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(impl_->context, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // For SHA-256 length comes back as 32, so only those bytes are turned into 64 digits.
    EVP_DigestFinal_ex(impl_->context, digest.data(), &length);
    return to_hex(std::span(digest.data(), length));
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO in the file's place must not hang the reader.
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(files::system_error_text(errno));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    Sha256 hash;
    std::vector<std::uint8_t> buffer(128 * 1024);
    for (;;) {
        // Each read may return fewer bytes than asked; only the bytes received are hashed.
        const ssize_t got = files::retry_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
        if (got < 0) return fail(files::system_error_text(errno));
        // End of file; an empty file yields the digest of empty input.
        if (got == 0) break;
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    return hash.finish_hex();
}

std::string to_hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High nibble first, so 0xa5 becomes "a5".
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

}  // namespace base::digest
