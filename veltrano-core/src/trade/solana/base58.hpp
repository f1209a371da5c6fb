#pragma once
// Base58 in the Bitcoin alphabet, as Solana writes addresses, signatures and blockhashes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano_core::trade::solana {

std::string base58_encode(std::span<const std::uint8_t> bytes);

// Whole-text decode; nullopt for an empty text, a character outside the alphabet or a text longer than `max_chars`
// (decoding is quadratic, so outside input is bounded before it starts).
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text, std::size_t max_chars = 128);

// Decodes a text that must stand for exactly N bytes (32 for an address, 64 for a signature).
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> base58_decode_exact(std::string_view text) {
    auto bytes = base58_decode(text, N * 2);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = (*bytes)[i];
    return out;
}

}  // namespace veltrano_core::trade::solana
