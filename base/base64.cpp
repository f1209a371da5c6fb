/*
 * Encodes and decodes base64 through libsodium in two variants: the standard alphabet with padding
 * and the URL-safe one without. The public functions pick the variant and reject impossible
 * lengths up front, then share two helpers. decode_as sizes its buffer generously, lets libsodium
 * decode, and fails unless every character was consumed.
 */
#include "base/base64.hpp"

#include <sodium.h>

namespace base::base64 {

namespace {

std::string encode_as(std::span<const std::uint8_t> bytes, int variant) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the encoder's terminating NUL
    return out;
}

Result<std::vector<std::uint8_t>> decode_as(std::string_view text, int variant) {
    // Room for three bytes per four characters plus three for a trailing partial group; for 10
    // characters that is 10 / 4 * 3 + 3 = 9 bytes, more than the 7 they can hold.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                                     variant);
    // libsodium stops at the first character it cannot use, and no characters are ignored, so
    // white space fails too; the offset reported is where it stopped.
    if (rc != 0 || end != text.data() + text.size()) {
        const std::size_t at = end != nullptr ? static_cast<std::size_t>(end - text.data()) : 0;
        return fail("invalid character at offset " + std::to_string(at));
    }
    out.resize(written);
    return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encode_as(bytes, sodium_base64_VARIANT_ORIGINAL); }

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    // Padded text always comes in groups of four, so "abc" fails here before decoding.
    if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()));
    return decode_as(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string encode_url(std::span<const std::uint8_t> bytes) {
    return encode_as(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::vector<std::uint8_t>> decode_url(std::string_view text) {
    // One character alone never holds a whole byte.
    if (text.size() % 4 == 1) return fail("invalid length " + std::to_string(text.size()));
    return decode_as(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace base::base64
