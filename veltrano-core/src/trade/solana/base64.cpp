#include "veltrano-core/src/trade/solana/base64.hpp"

#include <sodium.h>

namespace veltrano_core::trade::solana {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};  // libsodium must not be handed the null data of an empty span
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the encoder's terminating NUL
    return out;
}

base::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return base::fail("invalid length " + std::to_string(text.size()));
    if (text.empty()) return std::vector<std::uint8_t>{};
    // libsodium reads a byte above 0x7F as a negative char and decodes some of them as alphabet letters ("\xF9" as
    // "/"), so those are refused here.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) > 0x7F) {
            return base::fail("invalid character at offset " + std::to_string(i));
        }
    }
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    std::size_t written = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                                     sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.data() + text.size()) {
        const std::size_t at = end != nullptr ? static_cast<std::size_t>(end - text.data()) : 0;
        return base::fail("invalid character at offset " + std::to_string(at));
    }
    out.resize(written);
    return out;
}

}  // namespace veltrano_core::trade::solana
