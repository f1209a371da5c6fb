/*
 * UTF-8 helpers built on decode, which checks a single character against the well-formed rules (no
 * overlong forms, no surrogates, nothing past U+10FFFF). append encodes one code point. is_valid,
 * lossy and trim walk text by decoding from each position. lossy and trim never drop or alter
 * malformed bytes silently: lossy replaces them and trim keeps them.
 */
#include "base/utf8.hpp"

namespace base::utf8 {

// Needs pos < text.size(). Bytes 0x80–0xBF and 0xF8–0xFF cannot lead a character and give nullopt.
std::optional<Decoded> decode(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t extra = 0;
    char32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // The last continuation byte sits at pos + extra, which must be inside the text. For
    // "\xE2\x82", extra is 2 and 0 + 2 >= 2, so the result is nullopt.
    if (pos + extra >= text.size()) return std::nullopt;
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Each length has a smallest code it may carry. "\xC0\xAF" decodes to 0x2F, below 0x80, so it
    // is rejected as overlong.
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Decoded{code, extra + 1};
}

// The byte count follows the code's size. U+20AC gives E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C
// = AC.
void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode(text, i);
        if (!decoded) return false;
        i += decoded->length;
    }
    return true;
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto decoded = decode(text, i)) {
            out.append(text, i, decoded->length);
            i += decoded->length;
            continue;
        }
        // The longest prefix of a well-formed sequence that the bytes begin, as Unicode's table of well-formed
        // sequences allows it; at least the one bad byte. It becomes one replacement character.
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // For "\xE2\x82x": E2 allows two continuation bytes, 82 is in range, and 'x' is not. Two
        // bytes become one U+FFFD. C0 and lone continuation bytes take no extras, so "\xC0\xAF"
        // gives two replacement characters.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            // E0 needs at least A0 next to avoid overlong forms; ED allows at most 9F to exclude
            // surrogates. F0 and F4 bound the four-byte range the same way.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t taken = 1;
        for (std::size_t k = 0; k < extra && i + taken < text.size(); ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + taken]);
            if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) break;
            ++taken;
        }
        append(out, 0xFFFD);
        i += taken;
    }
    return out;
}

// The characters of Unicode's White_Space property; the zero-width space U+200B is not among them.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    // Stops at the first character that is not white space or at malformed bytes, so malformed
    // bytes are never trimmed.
    while (begin < text.size()) {
        const auto decoded = decode(text, begin);
        if (!decoded || !is_space(decoded->code)) break;
        begin += decoded->length;
    }
    // Find the end by walking forward: the last character that is not white space ends the text.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const auto decoded = decode(text, i);
        const std::size_t length = decoded ? decoded->length : 1;
        // Malformed bytes count as one non-space byte each. For "\xE2\x80 ", E2 and 80 each move
        // end on by one, and the space does not, leaving "\xE2\x80".
        if (!decoded || !is_space(decoded->code)) end = i + length;
        i += length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace base::utf8
