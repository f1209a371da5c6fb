/*
 * Text helpers: number formatting through base's formatters, a strict UTF-8 check, a length-capped
 * single-line rendering and a quoted, escaped rendering for debugging. outside uses is_valid_utf8
 * to decide whether to keep each multi-byte sequence.
 */
#include "veltrano-core/src/trade/text.hpp"

#include "base/numbers.hpp"

namespace veltrano_core::trade {

std::string num(double value) { return base::format_shortest(value); }

std::string fixed(double value, int decimals) { return base::format_fixed(value, decimals); }

// Each sequence is decoded from its lead byte and its continuation bytes are checked. A stray
// continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches no lead pattern and fails.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned c = byte(i);
        std::size_t extra = 0;
        unsigned code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must be inside the text; e.g. a lone
        // 0xE2 at the end fails.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned next = byte(i + k);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr unsigned min_for[] = {0, 0x80, 0x800, 0x10000};
        // Examples: C0 80 decodes to 0, below 0x80; ED A0 80 is U+D800; F4 90 80 80 is 0x110000.
        // All three are refused.
        if (code < min_for[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

// Output is capped at 300 characters, with U+2026 added only if text remains; control characters
// and DEL become a space. chars counts each emitted unit, so a replaced byte counts as one.
std::string outside(std::string_view text) {
    constexpr std::size_t max_chars = 300;
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (chars == max_chars) {
            out += "\u2026";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // The length is taken from the lead byte; a byte that matches no pattern is taken alone.
        std::size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
        // A multi-byte sequence cut short by the end of the text or rejected by is_valid_utf8
        // becomes U+FFFD, and only its lead byte is consumed, so the following byte is examined on
        // its own.
        if (i + len > text.size() || (len > 1 && !is_valid_utf8(text.substr(i, len)))) {
            out += "\ufffd";  // a byte that is no UTF-8 character
            len = 1;
        } else if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
        ++chars;
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace veltrano_core::trade
