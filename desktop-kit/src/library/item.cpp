/*
 * Converts library items to and from their JSON text, and names the file each item is stored in.
 * Writing goes through ObjectWriter and write_array, which put one member or element per line with
 * two-space indents; members a newer writer stored are kept in the compact UnknownMembers form and
 * spread back over lines on output. Reading goes through Reader, a recursive-descent parser over
 * one string_view that fills an Item field by field, takes records as objects or positional
 * arrays, and reports failures as "... at line L column C". to_json refuses non-UTF-8 paths and
 * overlong lists, so a stored item reads back. file_name hashes an id with 64-bit FNV-1a, and a
 * Reader given a file name checks the id it reads against it.
 */
#include "desktop-kit/src/library/item.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace desktop_kit::library {

namespace fs = std::filesystem;

namespace {

// Position i must name the same value as position i of Kind::all, because key() indexes this table
// by value_ and from_key and Reader::enumeration map a position back through all.
constexpr std::array<std::string_view, 5> kind_keys = {"video", "audio", "image", "blog", "social"};
// Display names, kept in the same order as kind_keys so that one index serves both tables.
constexpr std::array<std::string_view, 5> kind_names = {"Video", "Audio", "Image", "Blog", "Social"};
// Order must match Status::all; variant also lists the keys in this order in its "expected one of"
// message.
constexpr std::array<std::string_view, 7> status_keys = {"planned", "recording", "polishing", "ready",
                                                         "queued",  "posted",    "published"};
// Order must match Role::all, for the same reason as kind_keys.
constexpr std::array<std::string_view, 9> role_keys = {"source", "video",    "clip", "audio", "thumbnail",
                                                       "image",  "captions", "text", "other"};

// A linear search for the first equal key, which the tables above are short enough for; nullopt
// for a key not in the table.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

// The components that make a path what it is: repeated and trailing separators and "." after the first are noise.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty()) continue;  // a trailing separator
        // A leading "." is kept, so "./a/./b" gives ".", "a", "b", and "./a" stays different from
        // "a"; "a//b/./c/" gives "a", "b", "c".
        if (text == "." && !out.empty()) continue;
        out.push_back(text);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------------
// Writing

// JSON's own escapes: quote, backslash, the short forms of \b \t \n \f \r, "\u00xx" for the other control
// characters; everything else, the slash and U+007F included, as it stands.
void write_string(std::string& out, std::string_view text) {
    // Most texts need no escape: they are written as they stand, without the general writer's work per text, which a
    // sibling app's list of millions of short strings, read and kept as text, would otherwise pay for each of them.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes 0x80 and above count as needing work too, so any non-ASCII text goes through the
        // general quoting.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    // A quote, backslash, control byte or non-ASCII byte sends the whole text through
    // base::json::quote.
    if (!plain) {
        out += base::json::quote(text);
        return;
    }
    // Plain text has nothing to escape, so wrapping it in quotes is the whole of its JSON form.
    out += '"';
    out += text;
    out += '"';
}

// Writes the members of one object, each on its own line: the caller adds them in order and closes it.
class ObjectWriter {
public:
    // `level` is the object's nesting depth: its members are indented (level + 1) * 2 spaces and
    // its closing brace level * 2. `out_` is the caller's string, which must outlive the writer.
    ObjectWriter(std::string& out, int level) : out_(out), level_(level) { out_ += '{'; }

    // Starts a member line and leaves the value to the caller.
    void key(std::string_view name) {
        // The comma for the previous member is written here, before this one, so the last member
        // never has a trailing comma.
        key_line();
        write_string(out_, name);
        out_ += ": ";
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        write_string(out_, value);
    }
    // The members a newer writer stored (`UnknownMembers`), each on a line of its own like the known ones, their
    // values spread over lines and indented as the known values are.
    void unknown(const UnknownMembers& members) {
        // `members.json` holds "key":value pairs in the compact form Reader::raw builds, without
        // white space. A comma starts a new member only at depth 0. Example at level 0:
        // `"x":[1,2],"y":{}` becomes `"x": [`, `    1,`, `    2`, `  ]` and then `"y": {}` on the
        // next member line.
        const std::string_view text = members.json;
        int depth = 0;  // containers open inside the current member's value
        bool member_start = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The member line with its comma and indent is opened lazily, so an empty `json`
            // writes nothing at all.
            if (member_start) {
                key_line();
                member_start = false;
            }
            const char c = text[i];
            switch (c) {
                case '"': {
                    // A string is copied whole, so commas, colons or brackets inside a key or
                    // value never steer the layout.
                    const std::size_t end = string_end(text, i);
                    out_.append(text, i, end - i);
                    i = end - 1;
                    break;
                }
                // The same ": " that key() puts after a known member's name.
                case ':': out_ += ": "; break;
                case ',':
                    if (depth == 0) {
                        member_start = true;
                    } else {
                        out_ += ',';
                        new_line(level_ + 1 + depth);
                    }
                    break;
                case '{':
                case '[': {
                    const char close = c == '{' ? '}' : ']';
                    out_ += c;
                    // An empty container stays on one line as "[]" or "{}", as write_array and
                    // close() write empty ones.
                    if (i + 1 < text.size() && text[i + 1] == close) {
                        out_ += close;
                        ++i;
                    } else {
                        ++depth;
                        new_line(level_ + 1 + depth);
                    }
                    break;
                }
                case '}':
                case ']':
                    // The closing bracket goes on its own line, at the indent of the line that
                    // opened the container.
                    --depth;
                    new_line(level_ + 1 + depth);
                    out_ += c;
                    break;
                default: {
                    // A number or a literal, up to the next character that means something here.
                    const std::size_t end = std::min(text.find_first_of("\"{}[],:", i), text.size());
                    out_.append(text, i, end - i);
                    i = end - 1;
                    break;
                }
            }
        }
    }
    void close() {
        // An object with no members closes as "{}"; otherwise the brace goes on a new line at the
        // object's own indent.
        if (!first_) new_line(level_);
        out_ += '}';
    }

private:
    void key_line() {
        out_ += first_ ? "\n" : ",\n";
        first_ = false;
        out_.append(static_cast<std::size_t>(level_ + 1) * 2, ' ');
    }
    void new_line(int level) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level) * 2, ' ');
    }
    // The position after the closing quote of the JSON string whose opening quote is at `open`.
    static std::size_t string_end(std::string_view text, std::size_t open) {
        // A backslash skips the byte after it, so an escaped quote does not end the string; an
        // unterminated string runs to the end of the text.
        for (std::size_t i = open + 1; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                return i + 1;
            }
        }
        return text.size();
    }

    std::string& out_;
    int level_;
    // True until the first member line, which then gets no leading comma.
    bool first_ = true;
};

// Writes an array whose elements `write_element` writes at `level + 1`.
template <class T, class F>
void write_array(std::string& out, const std::vector<T>& elements, int level, F&& write_element) {
    // An empty vector is written inline as "[]", matching how close() writes an empty object.
    if (elements.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : elements) {
        out += first ? "\n" : ",\n";
        first = false;
        // Elements sit one level deeper than the array; to_json passes level 1 for an item's lists
        // and gives each element object level 2 to match.
        out.append(static_cast<std::size_t>(level + 1) * 2, ' ');
        write_element(element);
    }
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += ']';
}

// ---------------------------------------------------------------------------------------------------------------------
// Reading

constexpr int max_depth = 128;

// The refusal of a list longer than `max_list_elements`, in the reader's and the writer's words alike.
std::string too_many(std::string_view what) {
    // Shared by the reader's sequence() and by to_json, so both give the same words for the same
    // limit.
    return "too many " + std::string(what) + ": an item holds at most " + std::to_string(max_list_elements);
}

// What a file holds, quoted into a reader's message: a file is anyone's to write, so a quoted string or number is
// capped and stripped of control characters, and the message keeps its own words and the place it names.
std::string outside(std::string_view held) { return base::log::cap_outside_text(held); }

// The bit of each known member of an item, in field order.
enum Field : unsigned {
    // Each enumerator is both the position of its key in field_keys and the bit used in record's
    // `seen` and in item_required, so the order here and there must match; the sixteen bits fit in
    // an unsigned.
    f_id, f_app, f_kind, f_title, f_status, f_manual, f_auto, f_network, f_files, f_tags, f_links, f_date, f_open,
    f_notes, f_url, f_updated, field_count
};
// The known member keys in Field order; an array-form item gives its values in this order.
constexpr std::array<std::string_view, field_count> field_keys = {
    "id",   "app",   "kind", "title", "status", "manual", "auto", "network",
    "files", "tags", "links", "date", "open",   "notes",  "url",  "updated"};

// Parses one item file from a view it does not own, so the text must outlive the Reader. `pos_`
// only moves forward, and `depth_` counts the containers open around it, up to max_depth.
class Reader {
public:
    // An empty `file_name` turns off the check that the id read names this file.
    Reader(std::string_view text, std::string_view file_name) : text_(text), file_name_(file_name) {}

    // The whole text must be one item with nothing but white space after it; "[" is taken as well,
    // because record also reads an item in array form.
    base::Result<Item> item() {
        skip_space();
        if (at_end()) return fail_at("EOF while parsing a value", pos_);
        Item item;
        base::Status read = base::ok();
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            read = item_object(item);
        } else {
            read = wrong_type("struct Item");
        }
        if (!read) return base::fail(std::move(read).error());
        skip_space();
        // One item followed by anything else, even a second valid item, fails.
        if (!at_end()) return fail_at("trailing characters", pos_);
        return item;
    }

private:
    // --- positions and failures

    bool at_end() const { return pos_ >= text_.size(); }
    // No bounds check: every caller tests at_end() first.
    char peek() const { return text_[pos_]; }

    // Only JSON's four white-space bytes are skipped; any other byte is left for the caller to
    // judge.
    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // "{what} at line {} column {}" for the byte at `at` (the last byte when `at` is the end of the text).
    base::Failure fail_at(std::string what, std::size_t at) const {
        if (at >= text_.size() && !text_.empty()) at = text_.size() - 1;
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        // The column counts bytes from 1, not characters, so a multi-byte character before the
        // spot adds more than one.
        const std::size_t column = text_.empty() ? 0 : at - line_start + 1;
        return base::fail(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }

    // --- syntax

    base::Status expect(char c, const char* what) {
        // The expected byte, after any white space, is consumed; `what` names the construct only
        // in the end-of-text message.
        skip_space();
        if (at_end()) return fail_at(std::string("EOF while parsing ") + what, pos_);
        if (peek() != c) return fail_at(std::string("expected `") + c + "`", pos_);
        ++pos_;
        return base::ok();
    }

    base::Status enter(std::size_t at) {
        // Every successful enter is balanced by a --depth_ once its container closes; the 129th
        // nested container fails at its opening byte.
        if (++depth_ > max_depth) return fail_at("recursion limit exceeded", at);
        return base::ok();
    }

    // A JSON string at the current position (after white space), its characters appended to `out`.
    base::Status string(std::string& out) {
        skip_space();
        if (at_end()) return fail_at("EOF while parsing a value", pos_);
        if (peek() != '"') return fail_at("expected `\"`", pos_);
        ++pos_;
        for (;;) {
            // A run of plain ASCII bytes is appended in one piece; the loop stops at a quote,
            // backslash, control byte or non-ASCII byte.
            const std::size_t start = pos_;
            while (pos_ < text_.size()) {
                const unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            out.append(text_, start, pos_ - start);
            if (at_end()) return fail_at("EOF while parsing a string", pos_);
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return base::ok();
            }
            // A raw control byte inside a string is refused; it has to be written as an escape.
            if (c < 0x20) return fail_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
            if (c >= 0x80) {
                // One UTF-8 sequence is checked and its bytes copied unchanged; a malformed
                // sequence fails at its first byte.
                const auto decoded = base::utf8::decode(text_, pos_);
                if (!decoded) return fail_at("invalid unicode code point", pos_);
                out.append(text_, pos_, decoded->length);
                pos_ += decoded->length;
                continue;
            }
            // What is left is a backslash.
            if (auto escaped = escape(out); !escaped) return escaped;
        }
    }

    // One escape after a backslash at the current position.
    base::Status escape(std::string& out) {
        // Steps past the backslash to the escape letter.
        ++pos_;
        if (at_end()) return fail_at("EOF while parsing a string", pos_);
        const char c = text_[pos_++];
        switch (c) {
            case '"': out += '"'; return base::ok();
            case '\\': out += '\\'; return base::ok();
            // "\/" is accepted on reading, though write_string never writes it.
            case '/': out += '/'; return base::ok();
            case 'b': out += '\b'; return base::ok();
            case 'f': out += '\f'; return base::ok();
            case 'n': out += '\n'; return base::ok();
            case 'r': out += '\r'; return base::ok();
            case 't': out += '\t'; return base::ok();
            case 'u': break;
            default: return fail_at("invalid escape", pos_ - 1);
        }
        char32_t code = 0;
        if (auto hex = hex4(code); !hex) return hex;
        // A low surrogate without a high one before it is refused.
        if (code >= 0xDC00 && code <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", pos_ - 1);
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail_at("unexpected end of hex escape", pos_);
            }
            pos_ += 2;
            char32_t low = 0;
            if (auto hex = hex4(low); !hex) return hex;
            if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone leading surrogate in hex escape", pos_ - 1);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        // Each code point that is read is stored as UTF-8 bytes, never as the escape text.
        base::utf8::append(out, code);
        return base::ok();
    }

    base::Status hex4(char32_t& code) {
        // Reads exactly four hex digits of either case into `code`, which the caller starts at 0.
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail_at("EOF while parsing a string", pos_);
            const char c = text_[pos_];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return fail_at("invalid escape", pos_);
            code = code * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return base::ok();
    }

    // A JSON number at the current position: its text, and whether it was written as a whole number.
    base::Status number(std::string_view& written, bool& whole) {
        // JSON's number grammar: an optional minus, either a single 0 or a run of digits, an
        // optional fraction and an optional exponent. After "01" only "0" is taken, and the caller
        // then fails on the "1".
        const std::size_t start = pos_;
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        // A lone "-" with no digit after it fails as an invalid number, or as end of text.
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return fail_at(at_end() ? "EOF while parsing a value" : "invalid number", pos_);
        }
        whole = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            // A fraction or an exponent makes the number not whole, so "1e3" is not read as an
            // integer.
            whole = false;
            if (!digits()) return fail_at(at_end() ? "EOF while parsing a value" : "invalid number", pos_);
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            whole = false;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digits()) return fail_at(at_end() ? "EOF while parsing a value" : "invalid number", pos_);
        }
        // `written` is a view into `text_`, valid only as long as the text is.
        written = text_.substr(start, pos_ - start);
        return base::ok();
    }

    base::Status literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            // Point at the first byte that differs, as far as the text goes.
            std::size_t at = pos_;
            while (at < text_.size() && at - pos_ < word.size() && text_[at] == word[at - pos_]) ++at;
            // The failure points at the first byte that differs: "nul" at the end of the text is
            // end of text, while "nulx" is "expected ident" at the "x".
            return fail_at(at >= text_.size() ? "EOF while parsing a value" : "expected ident", at);
        }
        pos_ += word.size();
        return base::ok();
    }

    // Any JSON value at the current position, appended to `out` in the compact form of `UnknownMembers`.
    base::Status raw(std::string& out) {
        // Builds the compact form that ObjectWriter::unknown expects: no white space, strings
        // re-escaped through write_string, numbers kept as written.
        skip_space();
        if (at_end()) return fail_at("EOF while parsing a value", pos_);
        const std::size_t start = pos_;
        switch (peek()) {
            case 'n': out += "null"; return literal("null");
            case 't': out += "true"; return literal("true");
            case 'f': out += "false"; return literal("false");
            case '"': {
                std::string characters;
                if (auto read = string(characters); !read) return read;
                write_string(out, characters);
                return base::ok();
            }
            case '[': {
                // Unknown values count toward the same depth limit as known ones.
                if (auto entered = enter(start); !entered) return entered;
                ++pos_;
                out += '[';
                bool first = true;
                auto read = elements([&]() {
                    if (!first) out += ',';
                    first = false;
                    return raw(out);
                });
                out += ']';
                --depth_;
                return read;
            }
            case '{': {
                if (auto entered = enter(start); !entered) return entered;
                ++pos_;
                out += '{';
                bool first = true;
                // The key position is only used for messages in record, so it is ignored here.
                auto read = members([&](std::string key, std::size_t) {
                    if (!first) out += ',';
                    first = false;
                    write_string(out, key);
                    out += ':';
                    return raw(out);
                });
                out += '}';
                --depth_;
                return read;
            }
            default: {
                // Anything that can't start a number is not a JSON value at all.
                if (peek() != '-' && (peek() < '0' || peek() > '9')) return fail_at("expected value", pos_);
                std::string_view written;
                bool whole = false;
                if (auto read = number(written, whole); !read) return read;
                // A number is kept as its text, so "1.50" is written back as "1.50", with no
                // change of precision or form.
                out += written;
                return base::ok();
            }
        }
    }

    // The elements of an array whose "[" was taken; `element` reads each one.
    template <class F>
    base::Status elements(F&& element) {
        // Handles an empty array first; after that each element must be followed by "," or "]",
        // and a "]" right after a comma is refused as a trailing comma.
        skip_space();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return base::ok();
        }
        for (;;) {
            if (auto read = element(); !read) return read;
            skip_space();
            if (at_end()) return fail_at("EOF while parsing a list", pos_);
            if (peek() == ']') {
                ++pos_;
                return base::ok();
            }
            if (peek() != ',') return fail_at("expected `,` or `]`", pos_);
            ++pos_;
            skip_space();
            if (!at_end() && peek() == ']') return fail_at("trailing comma", pos_);
        }
    }

    // The members of an object whose "{" was taken; `member` gets each key and the position of its last byte, and
    // reads the value.
    template <class F>
    base::Status members(F&& member) {
        // The same shape as elements(): an empty object, then key, colon and value for each
        // member, with a trailing comma refused.
        skip_space();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return base::ok();
        }
        for (;;) {
            skip_space();
            if (at_end()) return fail_at("EOF while parsing an object", pos_);
            if (peek() != '"') return fail_at("key must be a string", pos_);
            std::string key;
            if (auto read = string(key); !read) return read;
            // The closing quote of the key, which is where duplicate-field and unknown-variant
            // messages point.
            const std::size_t key_end = pos_ - 1;
            if (auto colon = expect(':', "an object"); !colon) return colon;
            if (auto read = member(std::move(key), key_end); !read) return read;
            skip_space();
            if (at_end()) return fail_at("EOF while parsing an object", pos_);
            if (peek() == '}') {
                ++pos_;
                return base::ok();
            }
            if (peek() != ',') return fail_at("expected `,` or `}`", pos_);
            ++pos_;
            skip_space();
            if (!at_end() && peek() == '}') return fail_at("trailing comma", pos_);
        }
    }

    // --- typed values

    // The failure for a value of the wrong JSON type at the current position: "invalid type: {found}, expected
    // {expected}", placed at a scalar's last byte or a container's opening one.
    base::Status wrong_type(std::string_view expected) {
        // A scalar of the wrong type is read through so that the message can point at its last
        // byte; a container is named at its opening byte and never read.
        skip_space();
        if (at_end()) return fail_at("EOF while parsing a value", pos_);
        const std::size_t start = pos_;
        std::string found;
        switch (peek()) {
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default: {
                if (auto read = scalar(found); !read) return read;
                return fail_at("invalid type: " + found + ", expected " + std::string(expected), pos_ - 1);
            }
        }
        return fail_at("invalid type: " + found + ", expected " + std::string(expected), start);
    }

    // Reads the scalar at the current position and describes it for a wrong-type message: null, boolean `true`,
    // string "text", integer `7`, floating point `1.5`.
    base::Status scalar(std::string& description) {
        // Strings and numbers are quoted through outside(), because the file's contents end up in
        // the message.
        switch (peek()) {
            case 'n': description = "null"; return literal("null");
            case 't': description = "boolean `true`"; return literal("true");
            case 'f': description = "boolean `false`"; return literal("false");
            case '"': {
                std::string characters;
                if (auto read = string(characters); !read) return read;
                description = "string \"" + outside(characters) + "\"";
                return base::ok();
            }
            default: {
                if (peek() != '-' && (peek() < '0' || peek() > '9')) return fail_at("expected value", pos_);
                std::string_view written;
                bool whole = false;
                if (auto read = number(written, whole); !read) return read;
                description = (whole ? "integer `" : "floating point `") + outside(written) + "`";
                return base::ok();
            }
        }
    }

    // A string where one is due; anything else fails as the wrong type, named by `expected`.
    base::Status text(std::string& out, std::string_view expected = "a string") {
        skip_space();
        if (!at_end() && peek() == '"') return string(out);
        return wrong_type(expected);
    }

    // Only the first byte is looked at; the caller's literal("null") then checks the rest.
    bool null_next() {
        skip_space();
        return !at_end() && peek() == 'n';
    }

    // null empties the optional; anything else makes it hold a string, which must then read as
    // one.
    base::Status optional_text(std::optional<std::string>& out) {
        if (null_next()) {
            out.reset();
            return literal("null");
        }
        out.emplace();
        return text(*out);
    }

    base::Status boolean(bool& out) {
        skip_space();
        if (!at_end() && (peek() == 't' || peek() == 'f')) {
            out = peek() == 't';
            return literal(out ? "true" : "false");
        }
        return wrong_type("a boolean");
    }

    // "-0" reads as 0; any other negative fails as an invalid value, and a fraction or exponent
    // fails as a floating point type. 18446744073709551616 is out of range for from_chars and
    // fails as an invalid value.
    base::Status unsigned64(std::uint64_t& out) {
        skip_space();
        if (at_end() || (peek() != '-' && (peek() < '0' || peek() > '9'))) return wrong_type("u64");
        std::string_view written;
        bool whole = false;
        if (auto read = number(written, whole); !read) return read;
        const std::size_t last = pos_ - 1;
        if (!whole) return fail_at("invalid type: floating point `" + outside(written) + "`, expected u64", last);
        // number() succeeded, so `written` has at least one byte.
        if (written.front() == '-') {
            if (written == "-0") {
                out = 0;
                return base::ok();
            }
            return fail_at("invalid value: integer `" + outside(written) + "`, expected u64", last);
        }
        const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), out);
        if (error != std::errc() || end != written.data() + written.size()) {
            return fail_at("invalid value: integer `" + outside(written) + "`, expected u64", last);
        }
        return base::ok();
    }

    // An enumeration value: its key as a string, or an object whose one member is the key holding null.
    template <std::size_t N>
    base::Status variant(const std::array<std::string_view, N>& keys, std::size_t& out) {
        // Takes the bare key, as in "ready", or an object with that key as its one member holding
        // null, as in {"ready": null}; anything else is "expected value".
        skip_space();
        if (at_end()) return fail_at("EOF while parsing a value", pos_);
        // An unknown key fails at the key's closing quote, and the message lists every accepted
        // key in table order.
        const auto known = [&](const std::string& key, std::size_t key_end) -> base::Status {
            if (const auto index = index_of(keys, key)) {
                out = *index;
                return base::ok();
            }
            std::string expected = "one of ";
            for (std::size_t i = 0; i < N; ++i) {
                if (i > 0) expected += ", ";
                expected += '`';
                expected += keys[i];
                expected += '`';
            }
            return fail_at("unknown variant `" + outside(key) + "`, expected " + expected, key_end);
        };
        if (peek() == '"') {
            std::string key;
            if (auto read = string(key); !read) return read;
            return known(key, pos_ - 1);
        }
        if (peek() != '{') return fail_at("expected value", pos_);
        // The object form counts as a container for the depth limit.
        if (auto entered = enter(pos_); !entered) return entered;
        ++pos_;
        skip_space();
        if (at_end() || peek() != '"') return fail_at("expected value", pos_);
        std::string key;
        if (auto read = string(key); !read) return read;
        if (auto read = known(key, pos_ - 1); !read) return read;
        if (auto colon = expect(':', "an object"); !colon) return colon;
        skip_space();
        if (at_end() || peek() != 'n') return fail_at("expected value", pos_);
        if (auto read = literal("null"); !read) return read;
        skip_space();
        if (at_end() || peek() != '}') return fail_at("expected value", pos_);
        ++pos_;
        // Balances the enter() above, now that the object's closing brace has been read.
        --depth_;
        return base::ok();
    }

    // The table position is turned into a value through E::all, which is why each key table must
    // match its type's order.
    template <class E, std::size_t N>
    base::Status enumeration(const std::array<std::string_view, N>& keys, E& out) {
        std::size_t index = 0;
        if (auto read = variant(keys, index); !read) return read;
        out = E::all[index];
        return base::ok();
    }

    // One of an item's lists: a JSON array whose elements `element` reads into `out`, at most `max_list_elements` of
    // them (`what` names the list in the refusal); any other value is the wrong type.
    template <class T, class F>
    base::Status sequence(std::vector<T>& out, std::string_view what, F&& element) {
        // Any value that is not an array is the wrong type, null included, so a list that is
        // present must be an array.
        skip_space();
        if (at_end() || peek() != '[') return wrong_type("a sequence");
        if (auto entered = enter(pos_); !entered) return entered;
        ++pos_;
        // Read elements replace whatever the list held before.
        out.clear();
        auto read = elements([&]() -> base::Status {
            // The limit is checked before each new element, so the first element past
            // max_list_elements fails at its own position.
            if (out.size() == max_list_elements) return fail_at(too_many(what), pos_);
            out.emplace_back();
            return element(out.back());
        });
        --depth_;
        return read;
    }

    base::Status path(fs::path& out) {
        std::string text_path;
        if (auto read = text(text_path, "path string"); !read) return read;
        // The system reads a path only up to a NUL byte: every check of this path would look at another file.
        if (text_path.find('\0') != std::string::npos) {
            return fail_at("invalid value: a path holding a NUL character, expected a path string", pos_ - 1);
        }
        // The decoded bytes become the path's native form unchanged; to_json writes this same
        // native string.
        out = fs::path(std::move(text_path));
        return base::ok();
    }

    base::Status role(Role& out) { return enumeration(role_keys, out); }

    // A record in object form (named members, unknown ones kept) or array form (values in key order, optional ones
    // missing from the end). `field` reads the value of the member with the given index; `required_mask` holds the
    // bits of the members that must be present.
    template <std::size_t N, class F>
    base::Status record(const char* name, const std::array<std::string_view, N>& keys, unsigned required_mask,
                        UnknownMembers& unknown, F&& field) {
        // The object form keeps unknown members, refuses a known member given twice, and then
        // checks the required bits. The array form takes values by position, refuses more than N
        // of them, and fails if any required field lies past the end.
        skip_space();
        if (at_end()) return fail_at("EOF while parsing a value", pos_);
        const std::size_t start = pos_;
        if (peek() == '{') {
            if (auto entered = enter(start); !entered) return entered;
            ++pos_;
            unsigned seen = 0;
            // An unknown member is appended to `unknown.json` as a compact "key":value pair,
            // comma-separated from the ones before it; unknown keys are not checked for
            // duplicates.
            auto read = members([&](std::string key, std::size_t key_end) -> base::Status {
                const auto index = index_of(keys, key);
                if (!index) {
                    if (!unknown.json.empty()) unknown.json += ',';
                    write_string(unknown.json, key);
                    unknown.json += ':';
                    return raw(unknown.json);
                }
                if (seen & (1u << *index)) return fail_at("duplicate field `" + key + "`", key_end);
                // Marks the field as seen for both the duplicate check and the required check.
                seen |= 1u << *index;
                return field(*index);
            });
            --depth_;
            if (!read) return read;
            for (std::size_t i = 0; i < N; ++i) {
                if ((required_mask & (1u << i)) && !(seen & (1u << i))) {
                    // After members() returns, pos_ - 1 is the closing brace, so a missing field
                    // is reported there.
                    return fail_at("missing field `" + std::string(keys[i]) + "`", pos_ - 1);
                }
            }
            return base::ok();
        }
        if (peek() == '[') {
            if (auto entered = enter(start); !entered) return entered;
            ++pos_;
            std::size_t count = 0;
            skip_space();
            while (!at_end() && peek() != ']') {
                if (count > 0) {
                    if (peek() != ',') return fail_at("expected `,` or `]`", pos_);
                    // A value past the N-th in array form fails at the comma in front of it.
                    if (count == N) return fail_at("trailing characters", pos_);
                    ++pos_;
                }
                // The value's position is its Field index, so array form gives values in key
                // order.
                if (auto read = field(count); !read) return read;
                ++count;
                skip_space();
            }
            if (at_end()) return fail_at("EOF while parsing a list", pos_);
            // The first required value the array does not reach.
            for (std::size_t i = count; i < N; ++i) {
                // Optional fields past the end are fine. Example: an Item array of 5 values stops
                // before f_manual, which is optional, but f_date at 11 is required: "invalid
                // length 11, expected struct Item with 16 elements".
                if (required_mask & (1u << i)) {
                    return fail_at("invalid length " + std::to_string(i) + ", expected struct " + name + " with " +
                                       std::to_string(N) + " elements",
                                   pos_);
                }
            }
            // Steps past the closing "]".
            ++pos_;
            --depth_;
            return base::ok();
        }
        // A scalar where a record is due.
        return wrong_type(std::string("struct ") + name);
    }

    base::Status file(File& out) {
        static constexpr std::array<std::string_view, 2> keys = {"path", "role"};
        // Mask 0b11 makes both path and role required.
        return record("File", keys, 0b11, out.unknown, [&](std::size_t index) {
            return index == 0 ? path(out.path) : role(out.role);
        });
    }

    base::Status link(Link& out) {
        static constexpr std::array<std::string_view, 3> keys = {"app", "label", "target"};
        // Mask 0b111 makes all three strings required.
        return record("Link", keys, 0b111, out.unknown, [&](std::size_t index) {
            return text(index == 0 ? out.app : index == 1 ? out.label : out.target);
        });
    }

    // `index` comes from a position in field_keys or from an array-form count below field_count,
    // so it is always one of the cases below.
    base::Status item_field(Item& item, std::size_t index) {
        switch (index) {
            case f_id: {
                if (auto read = text(item.id); !read) return read;
                // The id is checked against the file name as soon as it is read.
                return names_its_file(item.id);
            }
            case f_app: return text(item.app);
            case f_kind: return enumeration(kind_keys, item.kind);
            case f_title: return text(item.title);
            case f_status: return enumeration(status_keys, item.status);
            case f_manual: return boolean(item.manual);
            case f_auto:
                if (null_next()) {
                    item.auto_status.reset();
                    return literal("null");
                }
                // The optional is given a value first so that enumeration has somewhere to write;
                // if the read fails, the whole item is dropped.
                item.auto_status = Status::planned;
                return enumeration(status_keys, *item.auto_status);
            case f_network: return optional_text(item.network);
            case f_files: return sequence(item.files, "files", [&](File& f) { return file(f); });
            case f_tags: return sequence(item.tags, "tags", [&](std::string& tag) { return text(tag); });
            case f_links: return sequence(item.links, "links", [&](Link& l) { return link(l); });
            case f_date: return text(item.date);
            case f_open: return text(item.open);
            case f_notes: return text(item.notes);
            case f_url: return optional_text(item.url);
            case f_updated: return unsigned64(item.updated);
            default: return base::ok();
        }
    }

    // An item file is named after the id it holds; one holding another id would be written back under that id's
    // name, over another item, so it does not read (a file read without its name is not checked).
    base::Status names_its_file(std::string_view id) const {
        // file_name() hashes the id; the file read must carry exactly that name, ".json" included.
        if (file_name_.empty()) return base::ok();
        const std::string named = file_name(id);
        if (named == file_name_) return base::ok();
        return fail_at("invalid value: the id of " + named + ", expected the id of " + std::string(file_name_),
                       pos_ - 1);
    }

    // The six members that must be present; any other known member left out keeps the value the
    // default Item gives it.
    static constexpr unsigned item_required =
        (1u << f_id) | (1u << f_app) | (1u << f_kind) | (1u << f_title) | (1u << f_status) | (1u << f_date);

    base::Status item_object(Item& item) {
        return record("Item", field_keys, item_required, item.unknown,
                      [&](std::size_t index) { return item_field(item, index); });
    }

    std::string_view text_;
    std::string_view file_name_;  // the name of the file read, when known
    // Only moves forward; every message is placed from a byte position.
    std::size_t pos_ = 0;
    // Open containers around the current position, checked against max_depth in enter().
    int depth_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------------

std::string_view Kind::key() const { return kind_keys[value_]; }
// Uses the same index as key(), through kind_names.
std::string_view Kind::name() const { return kind_names[value_]; }
// A key that is not in the table gives nullopt rather than a failure.
std::optional<Kind> Kind::from_key(std::string_view key) {
    if (const auto index = index_of(kind_keys, key)) return Kind(all[*index]);
    return std::nullopt;
}

std::string_view Status::key() const { return status_keys[value_]; }
std::optional<Status> Status::from_key(std::string_view key) {
    if (const auto index = index_of(status_keys, key)) return Status(all[*index]);
    return std::nullopt;
}

std::string_view Role::key() const { return role_keys[value_]; }
std::optional<Role> Role::from_key(std::string_view key) {
    if (const auto index = index_of(role_keys, key)) return Role(all[*index]);
    return std::nullopt;
}


// Compares paths component by component, so "a//b/" equals "a/b" while "./a" differs from "a".
bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::string component_text(const fs::path& path) {
    // No component holds a separator, except the root, which only ever comes first.
    std::string text;
    // Components are joined with "/": "a//b/./c/" becomes "a/b/c".
    for (const auto& component : components(path)) {
        if (!text.empty()) text += '/';
        text += component;
    }
    return text;
}

bool operator==(const File& a, const File& b) {
    // Paths are compared by their components, so two files whose paths differ only in extra
    // separators count as equal.
    return a.role == b.role && same_components(a.path, b.path) && a.unknown == b.unknown;
}

// Writes the known members in field_keys order, leaving out the optional ones that are empty or
// unset, then any unknown members. A non-UTF-8 path or an overlong list fails the whole call, and
// its partial text is dropped.
base::Result<std::string> to_json(const Item& item) {
    std::string out;
    // Only a size guess that saves reallocations; the notes and unknown members are the parts that
    // can be long.
    out.reserve(512 + item.notes.size() + item.unknown.json.size());
    ObjectWriter object(out, 0);
    object.string("id", item.id);
    object.string("app", item.app);
    object.string("kind", item.kind.key());
    object.string("title", item.title);
    object.string("status", item.status.key());
    // Written only when true; a file without it reads back with the default Item's value.
    if (item.manual) {
        object.key("manual");
        out += "true";
    }
    if (item.auto_status) object.string("auto", item.auto_status->key());
    if (item.network) object.string("network", *item.network);
    object.key("files");
    bool paths_valid = true;
    write_array(out, item.files, 1, [&](const File& file) {
        // The path's native bytes are written as they are, which is why they must be valid UTF-8
        // to count as JSON text.
        const std::string& path = file.path.native();
        if (!base::utf8::is_valid(path)) paths_valid = false;
        ObjectWriter element(out, 2);
        element.string("path", path);
        element.string("role", file.role.key());
        element.unknown(file.unknown);
        element.close();
    });
    // This check comes after the files were written into `out`, which is dropped along with the
    // failure.
    if (!paths_valid) return base::fail("path contains invalid UTF-8 characters");
    // What the reader would refuse is never written: a stored item always reads back.
    if (item.files.size() > max_list_elements) return base::fail(too_many("files"));
    if (item.tags.size() > max_list_elements) return base::fail(too_many("tags"));
    if (item.links.size() > max_list_elements) return base::fail(too_many("links"));
    // An empty list is left out entirely; tags and links are not required on reading.
    if (!item.tags.empty()) {
        object.key("tags");
        write_array(out, item.tags, 1, [&](const std::string& tag) { write_string(out, tag); });
    }
    if (!item.links.empty()) {
        object.key("links");
        write_array(out, item.links, 1, [&](const Link& link) {
            ObjectWriter element(out, 2);
            element.string("app", link.app);
            element.string("label", link.label);
            element.string("target", link.target);
            element.unknown(link.unknown);
            element.close();
        });
    }
    object.string("date", item.date);
    // An empty open or notes is left out, and reads back as the default Item's value.
    if (!item.open.empty()) object.string("open", item.open);
    if (!item.notes.empty()) object.string("notes", item.notes);
    if (item.url) object.string("url", *item.url);
    object.key("updated");
    // A plain decimal integer, the only form unsigned64 reads back.
    out += std::to_string(item.updated);
    // Unknown members come after every known one, spread over lines by ObjectWriter::unknown.
    object.unknown(item.unknown);
    object.close();
    return out;
}

// With no file name given, the id is not checked against a file name.
base::Result<Item> from_json(std::string_view bytes) { return Reader(bytes, {}).item(); }

base::Result<Item> from_json(std::string_view bytes, std::string_view file_name) {
    return Reader(bytes, file_name).item();
}

std::uint64_t fnv1a(std::string_view bytes) {
    // The standard 64-bit FNV-1a offset basis and prime: each byte is XORed in and then multiplied
    // by the prime, modulo 2^64.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Sixteen lowercase hex digits of fnv1a(id), most significant first, then ".json". The same id
// always gives the same name, and the Reader checks an id against it.
std::string file_name(std::string_view id) {
    static constexpr char hex[] = "0123456789abcdef";
    std::uint64_t hash = fnv1a(id);
    std::string name(16, '0');
    // Filled from the right, so the hash's lowest nibble becomes the last digit; the leading zeros
    // from the constructor stay for a small hash.
    for (int i = 15; i >= 0; --i) {
        name[static_cast<std::size_t>(i)] = hex[hash & 0xF];
        hash >>= 4;
    }
    return name + ".json";
}

}  // namespace desktop_kit::library
