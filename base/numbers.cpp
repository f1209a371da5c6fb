#include "base/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// For a number that std::from_chars found out of range: whether its magnitude is huge (overflow) rather than tiny
// (underflow). `digits` is the unsigned text without its "0x" prefix. Works out the position of the leading non-zero
// digit plus the exponent; out-of-range values sit hundreds of orders of magnitude from 1, so the sign of that order
// is enough.
bool magnitude_overflows(std::string_view digits, bool hex) {
    const int digit_bits = hex ? 4 : 1;  // hex order counts in bits, decimal order in decimal digits
    const char exponent_mark_lower = hex ? 'p' : 'e';
    std::int64_t leading_position = 0;  // digits before the point, minus leading zeros; negative after the point
    bool seen_point = false;
    bool seen_non_zero = false;
    std::size_t i = 0;
    for (; i < digits.size(); ++i) {
        const char c = digits[i];
        if (c == '.') {
            seen_point = true;
            continue;
        }
        if (!(hex ? is_hex_digit(c) : is_digit(c))) break;
        const bool zero = hex ? hex_value(c) == 0 : c == '0';
        if (!seen_non_zero) {
            if (zero) {
                if (seen_point) leading_position -= 1;
                continue;
            }
            seen_non_zero = true;
        }
        if (!seen_point) leading_position += 1;
    }
    if (!seen_non_zero) return false;  // zero never overflows
    std::int64_t exponent = 0;
    if (i < digits.size() && (digits[i] | 0x20) == exponent_mark_lower) {
        ++i;
        bool negative = false;
        if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
        for (; i < digits.size() && is_digit(digits[i]); ++i) {
            // Saturate: anything beyond a billion is out of range either way.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return leading_position * digit_bits + exponent > 0;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // A second sign ("+-1") is no number; std::from_chars would take the "-" itself.
    if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;

    bool hex = false;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x') {
        rest.remove_prefix(2);
        // After "0x" only hex digits or a point may follow (std::from_chars would also take "inf" or "nan").
        if (rest.empty() || !(is_hex_digit(rest.front()) || rest.front() == '.')) return std::nullopt;
        hex = true;
    }

    double value = 0.0;
    const char* const first = rest.data();
    const char* const last = rest.data() + rest.size();
    const auto [end, error] =
        std::from_chars(first, last, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (end != last) return std::nullopt;  // covers both "no number at all" and trailing characters
    if (error == std::errc::result_out_of_range) {
        value = magnitude_overflows(rest, hex) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> parse_plain_decimal(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    std::size_t digits = 0;
    bool seen_point = false;
    for (const char c : rest) {
        if (is_digit(c)) {
            ++digits;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    const auto value = parse_double(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '-') return std::nullopt;
    }
    if (rest.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
    if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // std::from_chars for unsigned types already refuses "-"; "+" is refused as well, so only digits pass.
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

std::optional<std::string> special_spelling(double value, bool show_plus) {
    if (std::isnan(value)) return std::string("NaN");
    if (std::isinf(value)) return std::string(value < 0 ? "-inf" : show_plus ? "+inf" : "inf");
    return std::nullopt;
}

// Runs std::to_chars into a buffer large enough for any finite double in fixed notation.
template <class... Args>
std::string to_chars_text(double value, std::size_t extra, Args... args) {
    // The largest double has 309 integer digits, the smallest subnormal 324 fraction digits.
    std::string out(360 + extra, '\0');
    const auto [end, error] = std::to_chars(out.data(), out.data() + out.size(), value, args...);
    if (error != std::errc{}) return "NaN";  // cannot happen with this buffer size; never throw from formatting
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace

std::string format_fixed(double value, int decimals, bool show_plus) {
    if (auto special = special_spelling(value, show_plus)) return *special;
    if (decimals < 0) decimals = 0;
    std::string text =
        to_chars_text(value, static_cast<std::size_t>(decimals), std::chars_format::fixed, decimals);
    if (show_plus && text.front() != '-') text.insert(text.begin(), '+');
    return text;
}

std::string format_shortest(double value) {
    if (auto special = special_spelling(value, false)) return *special;
    return to_chars_text(value, 0, std::chars_format::fixed);
}

std::string format_int(std::int64_t value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string format_uint(std::uint64_t value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace base
