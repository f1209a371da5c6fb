#pragma once
// A small strict JSON scanner for the venues' feed messages, shared by the JSON adapters.
//
// The feeds read every book update of every followed market, so building a DOM per frame is too slow. The adapters
// instead walk the text once with this cursor and keep only the members their fixed records name. It checks the whole
// text as JSON while walking: skipped values are validated too, strings must be valid UTF-8 without raw control
// characters, nesting deeper than `max_depth` is refused, and after the top-level value only white space may follow.
// The first error makes the scanner fail for good; callers then drop the message.
//
// Wherever a value is due (at the start, after a member's colon, after an element's comma or the opening bracket) the
// scanner has already stepped over white space, so the readers of a value start at its first byte.
//
// Strings come out as views: into the message itself when they hold no escape, else into a decoded copy the scanner
// keeps. Either way a view stays valid as long as both the message and the scanner do.

#include <bit>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_limits.hpp"

namespace veltrano_core::feeds::json {

// The same limit as every reader of outside JSON.
inline constexpr int max_depth = base::json::max_depth;

enum class Kind { null_value, boolean, number, string, array, object, invalid };

namespace detail {
// Bytes that stand for themselves inside a string: printable ASCII other than the quote and the backslash.
extern const bool plain_string_byte[256];
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Steps over a run of bytes of one kind, eight bytes per step, and returns the first byte after the run (`end` when
// the run reaches it). `marks(word)` sets the top bit of every byte in the word that ends the run; a borrow or carry
// in it may only mark bytes after a true one, so the lowest marked byte is always the right one. `in_run(byte)` says
// the same of one byte, for the last few.
template <class Marks, class InRun>
const char* skip_run(const char* p, const char* end, Marks marks, InRun in_run) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (const std::uint64_t marked = marks(word); marked != 0) return p + (std::countr_zero(marked) >> 3);
            p += 8;
        }
    }
    while (p != end && in_run(*p)) ++p;
    return p;
}

inline constexpr std::uint64_t every_byte = 0x0101010101010101;
inline constexpr std::uint64_t top_bits = 0x8080808080808080;

// The first byte at or after `p` that does not stand for itself inside a string: a quote, a backslash, a byte below
// 0x20 or one at least 0x80. Strings are most of a feed message.
inline const char* skip_plain_bytes(const char* p, const char* end) {
    const auto marks = [](std::uint64_t word) {
        const auto zero_bytes = [](std::uint64_t v) { return (v - every_byte) & ~v & top_bits; };
        const std::uint64_t below_space = (word - every_byte * 0x20) & ~word & top_bits;
        return zero_bytes(word ^ (every_byte * '"')) | zero_bytes(word ^ (every_byte * '\\')) | below_space |
               (word & top_bits);
    };
    return skip_run(p, end, marks, [](char c) { return plain_string_byte[static_cast<unsigned char>(c)]; });
}

// The first byte at or after `p` that is no decimal digit.
inline const char* skip_digits(const char* p, const char* end) {
    const auto marks = [](std::uint64_t word) {
        const std::uint64_t below = (word - every_byte * '0') & ~word & top_bits;
        const std::uint64_t above = ((word + every_byte * (127 - '9')) | word) & top_bits;
        return below | above;
    };
    return skip_run(p, end, marks, is_digit);
}
}  // namespace detail

class Scanner {
public:
    explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) { skip_space(); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    bool failed() const { return failed_; }

    // The kind of the next value, after white space; `invalid` at the end of input or on an unexpected character.
    Kind peek() {
        if (failed_) return Kind::invalid;
        skip_space();
        if (at_ == end_) return Kind::invalid;
        switch (*at_) {
            case '{': return Kind::object;
            case '[': return Kind::array;
            case '"': return Kind::string;
            case 'n': return Kind::null_value;
            case 't':
            case 'f': return Kind::boolean;
            default: return (*at_ == '-' || (*at_ >= '0' && *at_ <= '9')) ? Kind::number : Kind::invalid;
        }
    }

    // Reads `null` when it is next; false (nothing consumed) for any other value.
    bool take_null() {
        if (failed_) return false;
        if (at_ == end_ || *at_ != 'n') return false;
        return scan_literal("null");
    }

    // Opens an object; false (and failure) when the next value is no object.
    bool begin_object() { return open('{'); }
    // The next member's key, leaving the scanner at its value: 1. The end of the object: 0. An error: -1.
    int next_member(std::string_view& key) {
        const int step = next_item('}');
        if (step != 1) return step;
        if (at_ == end_ || *at_ != '"') return fail(), -1;
        if (!scan_string(&key)) return -1;
        skip_space();
        if (at_ == end_ || *at_ != ':') return fail(), -1;
        ++at_;
        skip_space();
        return 1;
    }

    // Opens an array; false (and failure) when the next value is no array.
    bool begin_array() { return open('['); }
    // 1 when an element follows (the scanner stands at it), 0 at the end of the array, -1 on error.
    int next_element() { return next_item(']'); }

    // Reads a string value; false (and failure) for any other value.
    bool read_string(std::string_view& out) {
        if (failed_) return false;
        if (at_ == end_ || *at_ != '"') return fail();
        return scan_string(&out);
    }
    // Reads an integer number (no fraction, no exponent) in the signed 64-bit range; false (and failure) otherwise.
    bool read_i64(std::int64_t& out);
    // Validates and skips one value of any kind.
    bool skip_value() {
        switch (peek()) {
            case Kind::string: return scan_string(nullptr);
            case Kind::number: return scan_number();
            default: return skip_other_value();
        }
    }

    // True when only white space is left and nothing failed.
    bool finish() {
        if (failed_ || depth_ != 0) return false;
        skip_space();
        return at_ == end_;
    }

private:
    static bool is_digit(char c) { return detail::is_digit(c); }
    void skip_space() {
        // Feed messages rarely hold white space: most calls end at the first test.
        while (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ' && detail::is_space(*at_)) ++at_;
    }
    bool fail() {
        failed_ = true;
        return false;
    }
    bool open(char bracket) {
        if (failed_) return false;
        if (at_ == end_ || *at_ != bracket || depth_ >= max_depth) return fail();
        ++at_;
        ++depth_;
        first_item_ = true;
        return true;
    }
    // Reads the separator before the next member or element, or the closing bracket: 1, 0 or -1 as next_*.
    int next_item(char closing) {
        if (failed_ || depth_ <= 0) return fail(), -1;
        skip_space();
        if (at_ == end_) return fail(), -1;
        if (*at_ == closing) {
            ++at_;
            --depth_;
            first_item_ = false;  // the container just closed was an item of the one around it
            return 0;
        }
        if (!first_item_) {
            if (*at_ != ',') return fail(), -1;
            ++at_;
            skip_space();
        }
        first_item_ = false;
        return 1;
    }
    // Reads the string at the opening quote. Plain strings, the usual case, are handled here; escapes and bytes beyond
    // ASCII go on to `scan_string_rest`.
    bool scan_string(std::string_view* out) {
        const char* const start = at_ + 1;
        const char* const stop = detail::skip_plain_bytes(start, end_);
        if (stop != end_ && *stop == '"') {
            if (out) *out = std::string_view(start, static_cast<std::size_t>(stop - start));
            at_ = stop + 1;
            return true;
        }
        return scan_string_rest(start, stop, out);
    }
    // Continues a string from `start` whose bytes up to `p` stand for themselves.
    bool scan_string_rest(const char* start, const char* p, std::string_view* out);
    // Validates and skips a number.
    bool scan_number() {
        if (at_ != end_ && *at_ == '-') ++at_;
        if (at_ == end_) return fail();
        if (*at_ == '0') {
            ++at_;
        } else if (is_digit(*at_)) {
            at_ = detail::skip_digits(at_ + 1, end_);
        } else {
            return fail();
        }
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return scan_fraction_and_exponent();
        return true;
    }
    bool scan_fraction_and_exponent();
    // Containers and literals.
    bool skip_other_value();
    bool scan_literal(std::string_view word);

    const char* at_;
    const char* end_;
    int depth_ = 0;
    // Whether the innermost open container has had no item yet. Only that one needs the flag: every container
    // around it already has an item (the one it contains), so a comma is due before their next ones.
    bool first_item_ = false;
    bool failed_ = false;
    // The decoded copies of strings that held escapes; a list, so that growing it never moves one.
    std::forward_list<std::string> decoded_;
};

}  // namespace veltrano_core::feeds::json

namespace veltrano_core::feeds::json {

// Appends the text as the body of a JSON string literal (no quotes), escaping what JSON requires.
void append_escaped(std::string& out, std::string_view text);

// Members a message may hold once: marks one as seen, false when it came before.
inline bool first_sighting(bool& seen) { return !std::exchange(seen, true); }

// A string or integer member a message may hold once, with null standing for its absence (the field then stays
// empty). False when the member came before or its value is of another kind.
inline bool read_nullable_once(Scanner& scanner, bool& seen, std::optional<std::string_view>& field) {
    return first_sighting(seen) && (scanner.take_null() || scanner.read_string(field.emplace()));
}
inline bool read_nullable_once(Scanner& scanner, bool& seen, std::optional<std::int64_t>& field) {
    return first_sighting(seen) && (scanner.take_null() || scanner.read_i64(field.emplace()));
}

}  // namespace veltrano_core::feeds::json
