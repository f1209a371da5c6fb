#pragma once
// A strict, single-pass JSON reader for the scanner's exchange replies.
//
// The replies are large (megabytes per scan) and must be read by fixed rules: a listed member given twice or of
// another JSON type makes the whole reply unreadable, unknown members are skipped, and the error names the problem
// with its line and column ("missing field `base_name` at line 1 column 812"). Reading straight from the text into
// our records, skipping what we do not need without building a document, keeps a whole scan's parsing to a few
// milliseconds.
//
// Errors are thrown as `JsonError` inside a decode and turned into a `base::Error` at its boundary (`decode_with`).
//
// A record costs far more than its text (`{"instId":""}` takes 13 bytes, its record over 200), so what one text may
// build is bounded: every list entry a reader keeps counts against the cursor's entry budget, and a text past it is
// refused rather than read into hundreds of megabytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_limits.hpp"
#include "base/error.hpp"

namespace veltrano_core::scanner {

struct JsonError {
    std::string message;  // already carries " at line L column C"
};

enum class JsonKind { object, array, string, number, boolean, null };

class JsonCursor {
public:
    static constexpr int max_depth = base::json::max_depth;  // the limit of every reader of outside JSON
    // The most list entries one text may build. The exchanges' longest lists hold a few thousand entries; this
    // leaves them a wide margin while an entry-dense text at the body cap cannot build more than a few tens of MB.
    static constexpr std::size_t max_entries = 50'000;

    explicit JsonCursor(std::string_view text) : text_(text) {}

    // The kind of the next value (white space skipped). Fails at the end of the text or on a stray character.
    JsonKind peek();

    // Readers of one value of the named kind; any other kind fails with "invalid type: ..., expected {expected}".
    std::string string(std::string_view expected = "a string");
    std::optional<std::string> optional_string(std::string_view expected = "a string");  // null or missing: none
    bool boolean(std::string_view expected = "a boolean");
    // A JSON integer (no fraction, no exponent) that fits a signed 64-bit value.
    std::int64_t integer(std::string_view expected = "i64");
    // A list of texts; each text counts as one entry (`take_entry`).
    std::vector<std::string> strings(std::string_view expected = "a sequence");
    // Reads a number of any form; its value when it is an integer that fits a signed 64-bit value, else none.
    std::optional<std::int64_t> number_as_i64();

    // Reads an object, calling `on_member(key, key_offset)` for each member; the callback must read or skip the value.
    template <class F>
    void object(std::string_view expected, F&& on_member);
    // Reads an array, calling `on_element()` for each element; the callback must read or skip it.
    template <class F>
    void array(std::string_view expected, F&& on_element);

    // Counts one list entry that the reader is about to build; fails past the budget. Skipped values cost nothing
    // and do not count.
    void take_entry();

    // Skips one value of any kind, checking its syntax.
    void skip();
    // Only white space may follow the value.
    void finish();

    // Fails at an offset (or at the current position).
    [[noreturn]] void fail(std::string_view message) const { fail_at(message, pos_); }
    [[noreturn]] void fail_at(std::string_view message, std::size_t offset) const;
    // Fails because the value at the cursor has the wrong kind.
    [[noreturn]] void invalid_type(std::string_view expected);

    std::size_t offset() const { return pos_; }

private:
    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
            ++pos_;
        }
    }
    bool consume(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void enter();
    void leave() { --depth_; }
    // Reads a string token at the cursor (which is at its opening quote) into a view of the text or of `scratch_`.
    std::string_view string_token();
    // Reads a number token; `integral` tells whether it had neither fraction nor exponent.
    std::string_view number_token(bool& integral);
    void literal(std::string_view word);
    std::string describe_here();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::size_t entries_left_ = max_entries;
    std::string scratch_;
};

template <class F>
void JsonCursor::object(std::string_view expected, F&& on_member) {
    if (peek() != JsonKind::object) invalid_type(expected);
    enter();
    ++pos_;
    if (consume('}')) {
        leave();
        return;
    }
    while (true) {
        skip_space();
        if (pos_ >= text_.size()) fail("EOF while parsing an object");
        if (text_[pos_] != '"') fail("key must be a string");
        const std::size_t key_offset = pos_;
        const std::string_view key = string_token();
        if (!consume(':')) fail("expected `:`");
        on_member(key, key_offset);
        if (consume(',')) continue;
        if (consume('}')) break;
        fail(pos_ >= text_.size() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
    leave();
}

template <class F>
void JsonCursor::array(std::string_view expected, F&& on_element) {
    if (peek() != JsonKind::array) invalid_type(expected);
    enter();
    ++pos_;
    if (consume(']')) {
        leave();
        return;
    }
    while (true) {
        on_element();
        if (consume(',')) continue;
        if (consume(']')) break;
        fail(pos_ >= text_.size() ? "EOF while parsing a list" : "expected `,` or `]`");
    }
    leave();
}

// Tracks which listed members of one object were read, to refuse a repeat and to name the first missing one.
class SeenMembers {
public:
    // Call before reading the member's value.
    void mark(JsonCursor& cursor, unsigned bit, std::string_view key, std::size_t key_offset) {
        if (seen_ & (1u << bit)) cursor.fail_at("duplicate field `" + std::string(key) + "`", key_offset);
        seen_ |= 1u << bit;
    }
    bool has(unsigned bit) const { return seen_ & (1u << bit); }
    // Call after the object's closing brace.
    void require(JsonCursor& cursor, unsigned bit, std::string_view key) const {
        if (!has(bit)) cursor.fail("missing field `" + std::string(key) + "`");
    }

private:
    std::uint32_t seen_ = 0;
};

// Runs `read(cursor)` over the whole text and turns a reading error into an error value.
template <class T, class Read>
base::Result<T> decode_with(std::string_view text, Read&& read) {
    try {
        JsonCursor cursor(text);
        T value = read(cursor);
        cursor.finish();
        return value;
    } catch (JsonError& error) {
        return base::fail(std::move(error.message));
    }
}

}  // namespace veltrano_core::scanner
