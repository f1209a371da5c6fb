#pragma once
// A small strict JSON scanner for the venues' feed messages, shared by the JSON adapters.
//
// The feeds read every book update of every followed market, so building a DOM per frame is too slow. The adapters
// instead walk the text once with this cursor and keep only the members their fixed records name. It checks the whole
// text as JSON while walking: skipped values are validated too, strings must be valid UTF-8 without raw control
// characters, nesting deeper than `max_depth` is refused, and after the top-level value only white space may follow.
// The first error makes the scanner fail for good; callers then drop the message.

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrano_core::feeds::json {

inline constexpr int max_depth = 128;

// A decoded JSON string: a view into the frame when it holds no escapes, else its own decoded copy.
class Str {
public:
    std::string_view view() const { return decoded_ ? std::string_view(owned_) : view_; }
    std::string to_string() const { return std::string(view()); }

private:
    friend class Scanner;
    std::string_view view_;
    std::string owned_;
    bool decoded_ = false;
};

enum class Kind { null_value, boolean, number, string, array, object, invalid };

namespace detail {
// Bytes that stand for themselves inside a string: printable ASCII other than the quote and the backslash.
extern const bool plain_string_byte[256];
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace detail

class Scanner {
public:
    explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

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
        if (peek() != Kind::null_value) return false;
        return scan_literal("null");
    }

    // Opens an object; false (and failure) when the next value is no object.
    bool begin_object() { return open('{'); }
    // The next member's key, leaving the scanner at its value: 1. The end of the object: 0. An error: -1.
    int next_member(Str& key);

    // Opens an array; false (and failure) when the next value is no array.
    bool begin_array() { return open('['); }
    // 1 when an element follows (the scanner stands at it), 0 at the end of the array, -1 on error.
    int next_element();

    // Reads a string value; false (and failure) for any other value.
    bool read_string(Str& out) {
        if (peek() != Kind::string) return fail();
        return scan_string(&out);
    }
    // Reads an integer number (no fraction, no exponent) in the signed 64-bit range; false (and failure) otherwise.
    bool read_i64(std::int64_t& out);
    // Validates and skips one value of any kind.
    bool skip_value();

    // True when only white space is left and nothing failed.
    bool finish() {
        if (failed_ || depth_ != 0) return false;
        skip_space();
        return at_ == end_;
    }

private:
    void skip_space() {
        while (at_ != end_ && detail::is_space(*at_)) ++at_;
    }
    bool fail() {
        failed_ = true;
        return false;
    }
    bool open(char bracket) {
        if (failed_) return false;
        skip_space();
        if (at_ == end_ || *at_ != bracket || depth_ >= max_depth) return fail();
        ++at_;
        ++depth_;
        has_items_[depth_ >> 6] &= ~(std::uint64_t{1} << (depth_ & 63));
        return true;
    }
    // Reads the separator before the next member or element, or the closing bracket: 1, 0 or -1 as next_*.
    int next_item(char closing);
    bool scan_string(Str* out);
    bool scan_number(bool* integer);
    bool scan_literal(std::string_view word);

    const char* at_;
    const char* end_;
    int depth_ = 0;
    // One flag per open container: whether a member or element was read (a comma is due before the next one).
    std::uint64_t has_items_[3] = {0, 0, 0};
    bool failed_ = false;
};

}  // namespace veltrano_core::feeds::json

namespace veltrano_core::feeds::json {

// Appends the text as the body of a JSON string literal (no quotes), escaping what JSON requires.
void append_escaped(std::string& out, std::string_view text);

}  // namespace veltrano_core::feeds::json
