#pragma once
// Standard Base64 with padding (RFC 4648 §4), through libsodium, as Solana JSON-RPC and Jupiter carry transactions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace veltrano_core::trade::solana {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decode: the standard alphabet, canonical padding, no white space; the error names the first fault.
base::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace veltrano_core::trade::solana
