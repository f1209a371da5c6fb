#pragma once
// The building blocks of Solana's wire format: compact-u16 lengths and a bounds-checked reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace veltrano_core::trade::solana {

// Appends `value` in the compact-u16 form: 7 bits per byte, low bits first, high bit set while more follow.
void put_compact_u16(std::vector<std::uint8_t>& out, std::uint16_t value);

// Reads fields front to back; every read fails instead of running past the end.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // A compact-u16; refuses more than three bytes, values above 65535 and longer-than-needed encodings.
    base::Result<std::uint16_t> compact_u16();
    base::Result<std::uint8_t> byte();
    base::Result<std::span<const std::uint8_t>> take(std::size_t count);

    std::size_t offset() const noexcept { return offset_; }
    std::size_t remaining() const noexcept { return bytes_.size() - offset_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

}  // namespace veltrano_core::trade::solana
