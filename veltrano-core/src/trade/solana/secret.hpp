#pragma once
// Memory for key material: a fixed-size byte buffer that is wiped (sodium_memzero) when it is freed or overwritten,
// so a key never lingers in freed heap memory. Move-only: copies of a secret are made on purpose, with `clone`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace veltrano_core::trade::solana {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    SecretBytes clone() const { return SecretBytes(bytes()); }

    std::uint8_t* data() noexcept { return data_.get(); }
    const std::uint8_t* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    std::span<std::uint8_t> bytes() noexcept { return {data_.get(), size_}; }

private:
    void wipe() noexcept;

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// A text that may hold key material (the key file's contents): wiped when freed.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    const std::string& str() const noexcept { return text_; }
    std::string& str() noexcept { return text_; }

private:
    void wipe() noexcept;
    std::string text_;
};

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t size) noexcept;

}  // namespace veltrano_core::trade::solana
