#pragma once
// Base64 through libsodium: the standard alphabet with padding (RFC 4648 §4), as Solana JSON-RPC and Jupiter carry
// transactions, and the URL-safe alphabet without padding (§5), for values that travel inside an address.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Strict decode: the standard alphabet, canonical padding, no white space; the error names the first fault.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

// The URL-safe alphabet ("-" and "_"), no "=" at the end.
std::string encode_url(std::span<const std::uint8_t> bytes);
inline std::string encode_url(std::string_view text) {
    return encode_url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Strict decode of the URL-safe form without padding.
Result<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace base::base64
