/*
 * Converts between bytes and Base58 text by schoolbook base conversion over digit vectors held
 * least significant first. Leading zero bytes become leading '1' characters and back again,
 * because the numeric conversion alone would drop them. Example: bytes {0x00, 0x01} encode to
 * "12", and "12" decodes back to {0x00, 0x01}.
 */
#include "veltrano-core/src/trade/solana/base58.hpp"

namespace veltrano_core::trade::solana {
namespace {

constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int digit_of(char c) {
    // A character's position in the alphabet is its digit value; -1 marks one outside it.
    const auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

    // Base-58 digits, least significant first; each input byte multiplies the number by 256 and adds itself.
    std::vector<std::uint8_t> digits;
    // This only reserves capacity; `digits` still grows as needed.
    digits.reserve(bytes.size() * 138 / 100 + 1);
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        unsigned carry = bytes[i];
        for (auto& d : digits) {
            // d is below 58, so d*256 plus the carry stays far within unsigned range.
            carry += static_cast<unsigned>(d) << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }

    // Empty input, or all zeros, produces just the '1's (an empty string for empty input).
    std::string out(zeros, '1');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += alphabet[*it];
    return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text, std::size_t max_chars) {
    // Length is checked before the quadratic loop starts.
    if (text.empty() || text.size() > max_chars) return std::nullopt;
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;

    // Bytes, least significant first.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = ones; i < text.size(); ++i) {
        const int digit = digit_of(text[i]);
        if (digit < 0) return std::nullopt;
        unsigned carry = static_cast<unsigned>(digit);
        for (auto& b : bytes) {
            // b*58 plus a carry below 58 stays below 256*58, well within unsigned range.
            carry += static_cast<unsigned>(b) * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }

    // The '1' prefix is restored as zero bytes, then the little-endian bytes are reversed into
    // place.
    std::vector<std::uint8_t> out(ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

}  // namespace veltrano_core::trade::solana
