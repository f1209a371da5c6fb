#include "veltrano-core/src/feeds/json_scan.hpp"

#include <charconv>
#include <system_error>

namespace veltrano_core::feeds::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at `p` (first byte at least 0x80), 0 when it is not valid: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    const auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A stack of container kinds, one bit per level (set: object).
struct KindStack {
    std::uint64_t bits[3] = {0, 0, 0};
    void set(int level, bool object) {
        const std::uint64_t mask = std::uint64_t{1} << (level & 63);
        if (object) bits[level >> 6] |= mask; else bits[level >> 6] &= ~mask;
    }
    bool object_at(int level) const { return (bits[level >> 6] >> (level & 63)) & 1; }
};

}  // namespace

void Scanner::skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

Kind Scanner::peek() {
    if (failed_) return Kind::invalid;
    skip_space();
    if (pos_ >= text_.size()) return Kind::invalid;
    switch (text_[pos_]) {
        case '{': return Kind::object;
        case '[': return Kind::array;
        case '"': return Kind::string;
        case 'n': return Kind::null_value;
        case 't':
        case 'f': return Kind::boolean;
        default: return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Kind::number : Kind::invalid;
    }
}

bool Scanner::scan_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail();
    pos_ += word.size();
    return true;
}

bool Scanner::take_null() {
    if (peek() != Kind::null_value) return false;
    return scan_literal("null");
}

bool Scanner::scan_string(Str* out) {
    // pos_ stands at the opening quote.
    ++pos_;
    const std::size_t start = pos_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t size = text_.size();
    std::string* decoded = nullptr;
    std::size_t copied_to = start;  // bytes before this index are already in `decoded`
    while (pos_ < size) {
        const unsigned char c = bytes[pos_];
        if (c == '"') {
            if (out) {
                if (decoded) {
                    decoded->append(text_.data() + copied_to, pos_ - copied_to);
                } else {
                    out->view_ = text_.substr(start, pos_ - start);
                    out->decoded_ = false;
                }
            }
            ++pos_;
            return true;
        }
        if (c < 0x20) return fail();
        if (c < 0x80 && c != '\\') {
            ++pos_;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(bytes + pos_, size - pos_);
            if (length == 0) return fail();
            pos_ += length;
            continue;
        }
        // An escape.
        if (out && !decoded) {
            out->owned_.clear();
            out->decoded_ = true;
            decoded = &out->owned_;
        }
        if (decoded) decoded->append(text_.data() + copied_to, pos_ - copied_to);
        if (pos_ + 1 >= size) return fail();
        const char e = text_[pos_ + 1];
        pos_ += 2;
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
                if (pos_ + 4 > size) return false;
                value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hex_value(text_[pos_ + i]);
                    if (h < 0) return false;
                    value = value * 16 + static_cast<std::uint32_t>(h);
                }
                pos_ += 4;
                return true;
            };
            std::uint32_t code = 0;
            if (!read_hex4(code)) return fail();
            if (code >= 0xDC00 && code <= 0xDFFF) return fail();  // a low surrogate alone
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (pos_ + 2 > size || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail();
                pos_ += 2;
                std::uint32_t low = 0;
                if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            if (decoded) append_utf8(*decoded, code);
        }
        copied_to = pos_;
    }
    return fail();  // no closing quote
}

bool Scanner::scan_number(bool* integer) {
    const std::size_t size = text_.size();
    bool whole = true;
    if (pos_ < size && text_[pos_] == '-') ++pos_;
    if (pos_ >= size) return fail();
    if (text_[pos_] == '0') {
        ++pos_;
    } else if (is_digit(text_[pos_])) {
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    } else {
        return fail();
    }
    if (pos_ < size && text_[pos_] == '.') {
        whole = false;
        ++pos_;
        if (pos_ >= size || !is_digit(text_[pos_])) return fail();
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        whole = false;
        ++pos_;
        if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= size || !is_digit(text_[pos_])) return fail();
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    }
    if (integer) *integer = whole;
    return true;
}

bool Scanner::begin_object() {
    if (peek() != Kind::object) return fail();
    if (depth_ >= max_depth) return fail();
    ++pos_;
    ++depth_;
    has_items_[depth_ >> 6] &= ~(std::uint64_t{1} << (depth_ & 63));
    return true;
}

bool Scanner::begin_array() {
    if (peek() != Kind::array) return fail();
    if (depth_ >= max_depth) return fail();
    ++pos_;
    ++depth_;
    has_items_[depth_ >> 6] &= ~(std::uint64_t{1} << (depth_ & 63));
    return true;
}

void Scanner::close_container() {
    ++pos_;
    --depth_;
}

int Scanner::next_member(Str& key) {
    if (failed_ || depth_ <= 0) return fail(), -1;
    const std::uint64_t mask = std::uint64_t{1} << (depth_ & 63);
    const bool had = has_items_[depth_ >> 6] & mask;
    skip_space();
    if (pos_ >= text_.size()) return fail(), -1;
    if (text_[pos_] == '}') {
        close_container();
        return 0;
    }
    if (had) {
        if (text_[pos_] != ',') return fail(), -1;
        ++pos_;
        skip_space();
    }
    if (pos_ >= text_.size() || text_[pos_] != '"') return fail(), -1;
    if (!scan_string(&key)) return -1;
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != ':') return fail(), -1;
    ++pos_;
    has_items_[depth_ >> 6] |= mask;
    return 1;
}

int Scanner::next_element() {
    if (failed_ || depth_ <= 0) return fail(), -1;
    const std::uint64_t mask = std::uint64_t{1} << (depth_ & 63);
    const bool had = has_items_[depth_ >> 6] & mask;
    skip_space();
    if (pos_ >= text_.size()) return fail(), -1;
    if (text_[pos_] == ']') {
        close_container();
        return 0;
    }
    if (had) {
        if (text_[pos_] != ',') return fail(), -1;
        ++pos_;
    }
    has_items_[depth_ >> 6] |= mask;
    return 1;
}

bool Scanner::read_string(Str& out) {
    if (peek() != Kind::string) return fail();
    return scan_string(&out);
}

bool Scanner::read_i64(std::int64_t& out) {
    if (peek() != Kind::number) return fail();
    const std::size_t start = pos_;
    bool integer = false;
    if (!scan_number(&integer)) return false;
    if (!integer) return fail();
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, out);
    if (error != std::errc{} || end != text_.data() + pos_) return fail();
    return true;
}

bool Scanner::skip_value() {
    KindStack stack;
    int level = 0;  // containers opened inside this value
    bool want_value = true;
    while (true) {
        if (want_value) {
            switch (peek()) {
                case Kind::object:
                case Kind::array: {
                    const bool object = text_[pos_] == '{';
                    if (depth_ + level >= max_depth) return fail();
                    ++pos_;
                    ++level;
                    stack.set(level, object);
                    skip_space();
                    if (pos_ < text_.size() && text_[pos_] == (object ? '}' : ']')) {
                        ++pos_;
                        --level;
                        want_value = false;
                        break;
                    }
                    if (object) {
                        if (pos_ >= text_.size() || text_[pos_] != '"' || !scan_string(nullptr)) return fail();
                        skip_space();
                        if (pos_ >= text_.size() || text_[pos_] != ':') return fail();
                        ++pos_;
                    }
                    continue;  // a value follows
                }
                case Kind::string:
                    if (!scan_string(nullptr)) return false;
                    break;
                case Kind::number:
                    if (!scan_number(nullptr)) return false;
                    break;
                case Kind::null_value:
                    if (!scan_literal("null")) return false;
                    break;
                case Kind::boolean:
                    if (!scan_literal(text_[pos_] == 't' ? "true" : "false")) return false;
                    break;
                case Kind::invalid:
                    return fail();
            }
            want_value = false;
        }
        if (level == 0) return true;
        skip_space();
        if (pos_ >= text_.size()) return fail();
        const bool object = stack.object_at(level);
        const char c = text_[pos_];
        if (c == (object ? '}' : ']')) {
            ++pos_;
            --level;
            continue;
        }
        if (c != ',') return fail();
        ++pos_;
        if (object) {
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != '"' || !scan_string(nullptr)) return fail();
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != ':') return fail();
            ++pos_;
        }
        want_value = true;
    }
}

bool Scanner::finish() {
    if (failed_ || depth_ != 0) return false;
    skip_space();
    return pos_ == text_.size();
}

}  // namespace veltrano_core::feeds::json

namespace veltrano_core::feeds::json {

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
