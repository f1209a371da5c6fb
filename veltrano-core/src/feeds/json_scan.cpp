/*
 * Implements the out-of-line steps of a JSON Scanner that reads a text in place through the cursor
 * at_ and the end end_. Every failing step returns through fail(). Strings come back as views into
 * the text when they hold no escape; otherwise their decoded copy goes into a new element of
 * decoded_. read_i64 reads strict 64-bit integers, skip_other_value passes over any value without
 * recursion, and append_escaped writes text into JSON that the feeds send.
 */
#include "veltrano-core/src/feeds/json_scan.hpp"

#include <array>

#include "base/utf8.hpp"
#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::json {
namespace detail {

// Marks the bytes a string may hold as they are: 0x20 to 0x7F other than the quote and the
// backslash. Controls, the quote, the backslash and bytes from 0x80 up each get the special
// handling in scan_string_rest.
const bool plain_string_byte[256] = {
#define VELTRANO_ROW(base)                                                                                        \
    (base + 0 >= 0x20 && base + 0 < 0x80 && base + 0 != '"' && base + 0 != '\\'),                                 \
        (base + 1 >= 0x20 && base + 1 < 0x80 && base + 1 != '"' && base + 1 != '\\'),                             \
        (base + 2 >= 0x20 && base + 2 < 0x80 && base + 2 != '"' && base + 2 != '\\'),                             \
        (base + 3 >= 0x20 && base + 3 < 0x80 && base + 3 != '"' && base + 3 != '\\')
#define VELTRANO_ROW16(base) VELTRANO_ROW(base), VELTRANO_ROW(base + 4), VELTRANO_ROW(base + 8), VELTRANO_ROW(base + 12)
    VELTRANO_ROW16(0x00), VELTRANO_ROW16(0x10), VELTRANO_ROW16(0x20), VELTRANO_ROW16(0x30),
    VELTRANO_ROW16(0x40), VELTRANO_ROW16(0x50), VELTRANO_ROW16(0x60), VELTRANO_ROW16(0x70),
    VELTRANO_ROW16(0x80), VELTRANO_ROW16(0x90), VELTRANO_ROW16(0xA0), VELTRANO_ROW16(0xB0),
    VELTRANO_ROW16(0xC0), VELTRANO_ROW16(0xD0), VELTRANO_ROW16(0xE0), VELTRANO_ROW16(0xF0),
#undef VELTRANO_ROW16
#undef VELTRANO_ROW
};

}  // namespace detail

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at `p` (first byte at least 0x80), 0 when it is not valid.
std::size_t utf8_sequence(const char* p, const char* end) {
    // A truncated or malformed sequence gives 0, which scan_string_rest turns into a failure.
    const auto decoded = base::utf8::decode(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    return decoded ? decoded->length : 0;
}

// A stack of container kinds, one bit per level (set: object).
struct KindStack {
    // Holds levels 0 to 191: level >> 6 picks the word and level & 63 the bit, so level 70 lives
    // in word 1, bit 6.
    std::uint64_t bits[3] = {0, 0, 0};
    void set(int level, bool object) {
        const std::uint64_t mask = std::uint64_t{1} << (level & 63);
        if (object) bits[level >> 6] |= mask; else bits[level >> 6] &= ~mask;
    }
    bool object_at(int level) const { return (bits[level >> 6] >> (level & 63)) & 1; }
};

}  // namespace

bool Scanner::scan_literal(std::string_view word) {
    // The length is checked first, so the comparison never reads past end_.
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return fail();
    at_ += word.size();
    return true;
}

// start is the first byte after the opening quote. A string without escapes is returned as a view
// of the text itself. After the first escape, the content is copied into decoded, and copied_to
// marks how far. With out null, the string is only checked and never copied.
bool Scanner::scan_string_rest(const char* const start, const char* p, std::string_view* out) {
    std::string* decoded = nullptr;
    const char* copied_to = start;  // bytes before this are already in `decoded`
    while (true) {
        p = detail::skip_plain_bytes(p, end_);
        if (p == end_) return fail();  // no closing quote
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            if (out) {
                if (decoded) {
                    decoded->append(copied_to, p);
                    *out = *decoded;
                } else {
                    *out = std::string_view(start, static_cast<std::size_t>(p - start));
                }
            }
            // at_ moves past the closing quote only on success.
            at_ = p + 1;
            return true;
        }
        // A raw control character inside a string is not valid JSON; it has to be written as an
        // escape.
        if (c < 0x20) return fail();
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(p, end_);
            if (length == 0) return fail();
            p += length;
            continue;
        }
        // A backslash escape.
        if (out && !decoded) decoded = &decoded_.emplace_front();
        if (decoded) decoded->append(copied_to, p);
        // A backslash needs at least one more byte to name the escape.
        if (end_ - p < 2) return fail();
        const char e = p[1];
        p += 2;
        char simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return fail();
        }
        if (simple) {
            if (decoded) decoded->push_back(simple);
        } else {
            const auto read_hex4 = [&](std::uint32_t& value) {
                if (end_ - p < 4) return false;
                value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hex_value(p[i]);
                    if (h < 0) return false;
                    value = value * 16 + static_cast<std::uint32_t>(h);
                }
                p += 4;
                return true;
            };
            std::uint32_t code = 0;
            if (!read_hex4(code)) return fail();
            if (code >= 0xDC00 && code <= 0xDFFF) return fail();  // a low surrogate alone
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return fail();
                p += 2;
                std::uint32_t low = 0;
                if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            if (decoded) base::utf8::append(*decoded, static_cast<char32_t>(code));
        }
        // The next copy resumes after the escape just decoded.
        copied_to = p;
    }
}

// A point needs at least one digit and an exponent needs a digit after its optional sign, so "1."
// and "1e" fail and "1e+5" passes.
bool Scanner::scan_fraction_and_exponent() {
    if (at_ != end_ && *at_ == '.') {
        ++at_;
        if (at_ == end_ || !is_digit(*at_)) return fail();
        at_ = detail::skip_digits(at_ + 1, end_);
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
        ++at_;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
        if (at_ == end_ || !is_digit(*at_)) return fail();
        at_ = detail::skip_digits(at_ + 1, end_);
    }
    return true;
}

// Reads integers only, so "5.0" and "1e3" fail.
bool Scanner::read_i64(std::int64_t& out) {
    if (peek() != Kind::number) return fail();
    // The digits are added up after the run is found: every venue stamps its messages with such a number.
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !is_digit(*at_)) return fail();
    // A leading zero stands alone; a digit after it fails where the separator is expected.
    const char* const digits = at_;
    at_ = *at_ == '0' ? at_ + 1 : detail::skip_digits(at_, end_);
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return fail();  // a fraction or an exponent
    // Nineteen digits never pass 2^64, twenty never fit. The magnitude is kept unsigned: the most negative value has
    // no positive counterpart.
    if (at_ - digits > 19) return fail();
    std::uint64_t magnitude = 0;
    for (const char* p = digits; p != at_; ++p) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    // A negative number may reach 2^63, so -9223372036854775808 reads, while a positive one stops
    // at 2^63 - 1.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return fail();
    // The unsigned subtraction wraps, and the conversion gives the negative value: a magnitude of
    // 5 becomes 2^64 - 5, then -5.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// Skips one complete value of any kind with a loop rather than recursion. The stack records
// whether each open level is an object or an array, and want_value says whether a value or a
// separator comes next. For example, "[1,{}]" opens level 1, reads 1, meets the comma, reads the
// empty {} as a whole value, then closes at ']' back to level 0 and returns true.
bool Scanner::skip_other_value() {
    KindStack stack;
    int level = 0;  // containers opened inside this value
    bool want_value = true;
    const auto member_key = [this] {
        skip_space();
        if (at_ == end_ || *at_ != '"' || !scan_string(nullptr)) return fail();
        skip_space();
        if (at_ == end_ || *at_ != ':') return fail();
        ++at_;
        return true;
    };
    while (true) {
        if (want_value) {
            switch (peek()) {
                case Kind::object:
                case Kind::array: {
                    const bool object = *at_ == '{';
                    // The nesting limit counts the depth outside this value too.
                    if (depth_ + level >= max_depth) return fail();
                    ++at_;
                    ++level;
                    stack.set(level, object);
                    skip_space();
                    if (at_ != end_ && *at_ == (object ? '}' : ']')) {
                        ++at_;
                        --level;
                        break;  // an empty container is a whole value
                    }
                    // An object's first member needs its key and colon before the value.
                    if (object && !member_key()) return false;
                    continue;  // a value follows
                }
                case Kind::string:
                    if (!scan_string(nullptr)) return false;
                    break;
                case Kind::number:
                    if (!scan_number()) return false;
                    break;
                case Kind::null_value:
                    if (!scan_literal("null")) return false;
                    break;
                case Kind::boolean:
                    if (!scan_literal(*at_ == 't' ? "true" : "false")) return false;
                    break;
                case Kind::invalid:
                    return fail();
            }
            want_value = false;
        }
        // Level 0 means the whole value has been consumed.
        if (level == 0) return true;
        skip_space();
        if (at_ == end_) return fail();
        const bool object = stack.object_at(level);
        const char c = *at_;
        if (c == (object ? '}' : ']')) {
            ++at_;
            --level;
            continue;
        }
        if (c != ',') return fail();
        ++at_;
        // After a comma inside an object, the next member's key must come first.
        if (object && !member_key()) return false;
        want_value = true;
    }
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            out += "\\u00";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace veltrano_core::feeds::json
