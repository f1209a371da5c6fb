#include "veltrano-core/src/feeds/feed.hpp"

#include <chrono>
#include <cmath>

#include "base/numbers.hpp"
#include "base/utf8.hpp"

namespace veltrano_core::feeds {

bool subscribable_symbol(std::string_view symbol) {
    if (symbol.empty() || symbol.size() > 15) return false;
    for (const char c : symbol) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

std::optional<FeedTick> priced_tick(std::string market, std::optional<std::int64_t> ts_ms, double bid, double ask) {
    const auto usable = [](double price) { return std::isfinite(price) && price > 0; };
    if (!usable(bid) || !usable(ask)) return std::nullopt;
    return FeedTick{std::move(market), ts_ms, bid, ask};
}


namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((text[i] | 0x20) != lower_word[i]) return false;
    }
    return true;
}

// Venues write prices and sizes as short plain decimals ("85.10"): a sign, at most 15 digits, one optional point.
struct ShortDecimal {
    std::uint64_t digits = 0;  // all digits as one integer: 8510
    int fraction_digits = 0;   // digits after the point: 2
    bool negative = false;

    // Both the digits and the power of ten are exact doubles here, so one division gives the correctly rounded
    // value: the very double the full conversion yields.
    double value() const {
        static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                                   1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double magnitude = static_cast<double>(digits) / powers_of_ten[fraction_digits];
        return negative ? -magnitude : magnitude;
    }
};

// The text as a short plain decimal; nothing when it is of any other form (which the full conversion then judges).
std::optional<ShortDecimal> short_decimal(std::string_view text) {
    constexpr std::ptrdiff_t max_digits = 15;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = text.data();
    const char* const end = p + text.size();
    ShortDecimal decimal;
    decimal.negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    // Wrap-around in `digits` only happens past max_digits, and such texts are refused below.
    const auto read_digits = [&] {
        const char* const start = p;
        for (; p != end && is_digit(*p); ++p) {
            decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        return p - start;
    };
    const std::ptrdiff_t whole_count = read_digits();
    std::ptrdiff_t fraction_count = 0;
    if (p != end && *p == '.') {
        ++p;
        fraction_count = read_digits();
    }
    const std::ptrdiff_t count = whole_count + fraction_count;
    if (p != end || count == 0 || count > max_digits) return std::nullopt;
    decimal.fraction_digits = static_cast<int>(fraction_count);
    return decimal;
}

// Every form that is no short plain decimal.
std::optional<double> any_venue_decimal(std::string_view text) {
    // base::parse_double also reads hexadecimal and "nan(...)" forms, which venues never mean: only the characters of
    // a decimal number, or one of the three words, go on to the conversion.
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    const char first = static_cast<char>(rest.front() | 0x20);
    if (first == 'i' || first == 'n') {
        if (!equals_ignoring_case(rest, "inf") && !equals_ignoring_case(rest, "infinity") &&
            !equals_ignoring_case(rest, "nan")) {
            return std::nullopt;
        }
    } else {
        for (const char c : rest) {
            const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
            if (!allowed) return std::nullopt;
        }
    }
    return base::parse_double(text);
}

}  // namespace

std::optional<double> venue_decimal(std::string_view text) {
    if (const auto decimal = short_decimal(text)) return decimal->value();
    return any_venue_decimal(text);
}

std::optional<bool> venue_decimal_is_zero(std::string_view text) {
    if (const auto decimal = short_decimal(text)) return decimal->digits == 0;
    const auto value = any_venue_decimal(text);
    if (!value) return std::nullopt;
    return *value == 0;  // 0 and -0; NaN is not zero
}

std::int64_t unix_seconds(base::WallInstant now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

}  // namespace veltrano_core::feeds

namespace veltrano_core::feeds {

bool valid_utf8(std::string_view bytes) { return base::utf8::is_valid(bytes); }

}  // namespace veltrano_core::feeds

namespace veltrano_core::feeds {

std::string short_duration(std::chrono::nanoseconds duration) {
    std::uint64_t total = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
    std::uint64_t unit = 1;
    std::string_view suffix = "ns";
    if (total >= 1'000'000'000) unit = 1'000'000'000, suffix = "s";
    else if (total >= 1'000'000) unit = 1'000'000, suffix = "ms";
    else if (total >= 1'000) unit = 1'000, suffix = "µs";
    std::string text = base::format_uint(total / unit);
    std::uint64_t rest = total % unit;
    if (rest != 0) {
        std::string digits;
        for (std::uint64_t scale = unit / 10; scale > 0; scale /= 10) {
            digits.push_back(static_cast<char>('0' + rest / scale));
            rest %= scale;
        }
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += '.';
        text += digits;
    }
    text += suffix;
    return text;
}

}  // namespace veltrano_core::feeds
