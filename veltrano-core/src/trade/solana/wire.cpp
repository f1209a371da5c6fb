/*
 * Encodes and decodes Solana's compact-u16 lengths and provides WireReader, the cursor that the
 * message and transaction parsers read through. Each read checks bounds first and advances offset_
 * only on success, so an error text can name the offset where the data ran out.
 */
#include "veltrano-core/src/trade/solana/wire.hpp"

namespace veltrano_core::trade::solana {

// Example: 300 gives 0xac 0x02 (low seven bits 0x2c with the continue bit set, then 2); 65535
// gives 0xff 0xff 0x03; 0 gives a single 0x00.
void put_compact_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    unsigned rest = value;
    while (true) {
        const auto low = static_cast<std::uint8_t>(rest & 0x7f);
        rest >>= 7;
        if (rest == 0) {
            out.push_back(low);
            return;
        }
        out.push_back(static_cast<std::uint8_t>(low | 0x80));
    }
}

base::Result<std::uint16_t> WireReader::compact_u16() {
    const std::size_t start = offset_;
    std::uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        auto next = byte();
        if (!next) return base::fail("compact-u16 at offset " + std::to_string(start) + " runs past the end");
        const std::uint8_t b = *next;
        // The third byte may only carry the top two bits of a 16-bit value.
        if (i == 2 && (b & 0xfc) != 0) return base::fail("compact-u16 at offset " + std::to_string(start) + " overflows");
        value |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) {
            // A zero last byte after the first one means the value had a shorter encoding.
            if (i > 0 && b == 0) return base::fail("compact-u16 at offset " + std::to_string(start) + " is not canonical");
            return static_cast<std::uint16_t>(value);
        }
    }
    return base::fail("compact-u16 at offset " + std::to_string(start) + " is too long");
}

base::Result<std::uint8_t> WireReader::byte() {
    if (offset_ >= bytes_.size()) return base::fail("unexpected end of data at offset " + std::to_string(offset_));
    return bytes_[offset_++];
}

// The returned span views the reader's input rather than a copy, so it is valid only while that
// buffer lives. Comparing with remaining() instead of adding to offset_ cannot overflow.
base::Result<std::span<const std::uint8_t>> WireReader::take(std::size_t count) {
    if (count > remaining())
        return base::fail("unexpected end of data at offset " + std::to_string(offset_) + " (" + std::to_string(count) +
                          " bytes wanted, " + std::to_string(remaining()) + " left)");
    auto out = bytes_.subspan(offset_, count);
    offset_ += count;
    return out;
}

}  // namespace veltrano_core::trade::solana
