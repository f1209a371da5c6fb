/*
 * The wiping buffers declared alongside: destruction, move assignment over existing contents and
 * SecretText moves all zero the memory they drop with sodium_memzero before it is released.
 */
#include "veltrano-core/src/trade/solana/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

namespace veltrano_core::trade::solana {

// Null or empty input does nothing, so an emptied or moved-from buffer can be wiped again.
void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
}

// The () value-initialises the bytes to zero, so a new buffer never shows old heap contents.
SecretBytes::SecretBytes(std::size_t size) : data_(new std::uint8_t[size]()), size_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
}

// The source is left with null data and size 0, so its destructor has nothing to wipe and never
// touches the moved bytes.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old secret is wiped before the new one is taken; a self-move is skipped so the
        // secret is not wiped away.
        wipe();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() noexcept {
    solana::wipe(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

// A moved-from std::string is valid but unspecified and may still hold the characters, as a short
// string kept inline would, so the source is wiped too.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept {
    // The whole allocation, not only the used part: earlier, longer contents may still sit past size().
    solana::wipe(text_.data(), text_.capacity());
    text_.clear();
}

}  // namespace veltrano_core::trade::solana
