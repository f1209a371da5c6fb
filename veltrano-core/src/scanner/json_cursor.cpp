// The strict JSON reader's token level: strings with escapes and UTF-8 checks, numbers by the JSON grammar,
// literals, skipping, and errors with line and column.

#include "veltrano-core/src/scanner/json_cursor.hpp"

#include <algorithm>
#include <charconv>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/utf8.hpp"

namespace veltrano_core::scanner {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character, which read_hex4 reports as an invalid escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at text[pos] (a byte >= 0x80), or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view text, std::size_t pos) {
    const auto decoded = base::utf8::decode(text, pos);
    return decoded ? decoded->length : 0;
}

}  // namespace

void JsonCursor::fail_at(std::string_view message, std::size_t offset) const {
    offset = std::min(offset, text_.size());
    const std::string_view before = text_.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    throw JsonError{std::string(message) + " at line " + base::format_uint(line) + " column " +
                    base::format_uint(column)};
}

// Called for each nested container; depth_ beyond max_depth is an error.
void JsonCursor::enter() {
    if (++depth_ > max_depth) fail("recursion limit exceeded");
}

// Skips whitespace and classifies the next value by its first character without consuming it. 't',
// 'f' and 'n' are only prefixes here; literal checks the whole word later.
JsonKind JsonCursor::peek() {
    skip_space();
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    switch (text_[pos_]) {
        case '{': return JsonKind::object;
        case '[': return JsonKind::array;
        case '"': return JsonKind::string;
        case 't':
        case 'f': return JsonKind::boolean;
        case 'n': return JsonKind::null;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonKind::number;
            fail("expected value");
    }
}

// Expects pos_ on the opening quote. Without escapes it returns a view into text_. Otherwise it
// returns scratch_, which the next call overwrites, so callers copy the text before reading
// another string.
std::string_view JsonCursor::string_token() {
    ++pos_;  // opening quote
    const std::size_t start = pos_;
    // Fast path: no escapes, so the text can be viewed in place.
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            const std::string_view view = text_.substr(start, pos_ - start);
            ++pos_;
            return view;
        }
        if (c == '\\') break;
        if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        // A non-ASCII byte must start a valid UTF-8 sequence, and the whole sequence is stepped
        // over at once.
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text_, pos_);
            if (length == 0) fail("invalid unicode code point");
            pos_ += length;
        } else {
            ++pos_;
        }
    }
    if (pos_ >= text_.size()) fail("EOF while parsing a string");

    // At the first backslash the plain prefix is copied into scratch_, and decoding continues from
    // that backslash.
    scratch_.assign(text_.substr(start, pos_ - start));
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return scratch_;
        }
        if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text_, pos_);
            if (length == 0) fail("invalid unicode code point");
            scratch_.append(text_.substr(pos_, length));
            pos_ += length;
            continue;
        }
        if (c != '\\') {
            scratch_ += static_cast<char>(c);
            ++pos_;
            continue;
        }
        // Errors about this escape point at its backslash rather than at the bad character.
        const std::size_t escape_at = pos_;
        if (++pos_ >= text_.size()) fail("EOF while parsing a string");
        switch (text_[pos_++]) {
            case '"': scratch_ += '"'; break;
            case '\\': scratch_ += '\\'; break;
            case '/': scratch_ += '/'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
                const auto read_hex4 = [&]() -> std::uint32_t {
                    if (pos_ + 4 > text_.size()) fail("EOF while parsing a string");
                    std::uint32_t value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hex_value(text_[pos_ + i]);
                        if (digit < 0) fail_at("invalid escape", pos_ + i);
                        value = (value << 4) | static_cast<std::uint32_t>(digit);
                    }
                    pos_ += 4;
                    return value;
                };
                std::uint32_t code = read_hex4();
                if (code >= 0xDC00 && code <= 0xDFFF) fail_at("lone trailing surrogate in hex escape", escape_at);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        fail_at("lone leading surrogate in hex escape", escape_at);
                    pos_ += 2;
                    const std::uint32_t low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail_at("lone leading surrogate in hex escape", escape_at);
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                base::utf8::append(scratch_, static_cast<char32_t>(code));
                break;
            }
            default: fail_at("invalid escape", escape_at);
        }
    }
    fail("EOF while parsing a string");
}

// Scans the JSON number grammar and returns the token as a view. `integral` becomes false on a
// fraction or an exponent, so "-1.5e3" and "1e3" are both non-integral.
std::string_view JsonCursor::number_token(bool& integral) {
    const std::size_t start = pos_;
    integral = true;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    // A leading 0 ends the integer part, because JSON forbids leading zeros. In "012" the token is
    // "0" and the "12" is left for the caller to reject.
    if (text_[pos_] == '0') {
        ++pos_;
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        fail("invalid number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

// Compares the whole word at pos_, so "nul" or "tru" fails.
void JsonCursor::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail("expected value");
    pos_ += word.size();
}

// Describes the value at pos_ for an error message, then restores pos_. Reading a string here may
// overwrite scratch_.
std::string JsonCursor::describe_here() {
    const std::size_t start = pos_;
    std::string what;
    switch (peek()) {
        case JsonKind::object: what = "map"; break;
        case JsonKind::array: what = "sequence"; break;
        case JsonKind::null: what = "null"; break;
        case JsonKind::boolean: what = text_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
        case JsonKind::string: {
            // The value is outside text: quoted short and without control characters.
            what = "string \"" + base::log::cap_outside_text(string_token(), 40) + "\"";
            break;
        }
        case JsonKind::number: {
            bool integral = true;
            const std::string_view token = number_token(integral);
            what = (integral ? "integer `" : "floating point `") + base::log::cap_outside_text(token, 40) + "`";
            break;
        }
    }
    pos_ = start;
    return what;
}

// Records the position after whitespace, so the error points at the offending value itself.
void JsonCursor::invalid_type(std::string_view expected) {
    skip_space();
    const std::size_t at = pos_;
    const std::string what = describe_here();
    fail_at("invalid type: " + what + ", expected " + std::string(expected), at);
}

std::string JsonCursor::string(std::string_view expected) {
    if (peek() != JsonKind::string) invalid_type(expected);
    return std::string(string_token());
}

std::optional<std::string> JsonCursor::optional_string(std::string_view expected) {
    const JsonKind kind = peek();
    if (kind == JsonKind::null) {
        literal("null");
        return std::nullopt;
    }
    if (kind != JsonKind::string) invalid_type(expected);
    return std::string(string_token());
}

bool JsonCursor::boolean(std::string_view expected) {
    if (peek() != JsonKind::boolean) invalid_type(expected);
    if (text_[pos_] == 't') {
        literal("true");
        return true;
    }
    literal("false");
    return false;
}

// A fraction or exponent resets pos_ so the type error describes the token as floating point.
// Example: "1e3" is rejected though its value is whole. A value beyond the int64 range, such as
// 9223372036854775808, gives an "invalid value" error instead.
std::int64_t JsonCursor::integer(std::string_view expected) {
    if (peek() != JsonKind::number) invalid_type(expected);
    const std::size_t start = pos_;
    bool integral = true;
    const std::string_view token = number_token(integral);
    if (!integral) {
        pos_ = start;
        invalid_type(expected);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc{} || end != token.data() + token.size())
        fail_at("invalid value: integer `" + std::string(token) + "`, expected " + std::string(expected), start);
    return value;
}

// Returns none instead of failing for a non-integral or out-of-range number. The token is consumed
// either way.
std::optional<std::int64_t> JsonCursor::number_as_i64() {
    if (peek() != JsonKind::number) invalid_type("a number");
    bool integral = true;
    const std::string_view token = number_token(integral);
    if (!integral) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
    return value;
}

// Each element is charged against the document-wide entry budget before it is read.
std::vector<std::string> JsonCursor::strings(std::string_view expected) {
    std::vector<std::string> out;
    array(expected, [&] {
        take_entry();
        out.push_back(string());
    });
    return out;
}

// entries_left_ is shared by every take_entry call on this cursor. At zero the next entry is an
// error, which bounds how much a small text can build.
void JsonCursor::take_entry() {
    if (entries_left_ == 0) {
        skip_space();  // the error points at the entry itself
        fail("more than " + base::format_uint(max_entries) + " list entries");
    }
    --entries_left_;
}

// Consumes one value of any kind. Containers recurse through object and array, with each member
// skipped in turn.
void JsonCursor::skip() {
    switch (peek()) {
        case JsonKind::object:
            object("any value", [&](std::string_view, std::size_t) { skip(); });
            return;
        case JsonKind::array:
            array("any value", [&] { skip(); });
            return;
        case JsonKind::string: string_token(); return;
        case JsonKind::number: {
            bool integral = true;
            number_token(integral);
            return;
        }
        case JsonKind::boolean: literal(text_[pos_] == 't' ? "true" : "false"); return;
        case JsonKind::null: literal("null"); return;
    }
}

// Only whitespace may follow the top-level value.
void JsonCursor::finish() {
    skip_space();
    if (pos_ != text_.size()) fail("trailing characters");
}

}  // namespace veltrano_core::scanner
