/*
 * Turns Unix seconds into a CalendarTime through localtime_r or gmtime_r, then renders it with a
 * hand-written strftime-like loop that uses fixed English names. to_local and to_utc first check
 * that the seconds fit time_t, then fill a struct tm, and from_tm copies its fields into the
 * calendar form. format_calendar walks the pattern once, copying plain bytes and expanding
 * directives. fmt_local and format_local fall back to the decimal seconds when no calendar date
 * exists.
 */
#include "base/local_time.hpp"

#include <ctime>

#include "base/numbers.hpp"

namespace base {
namespace {

constexpr const char* month_abbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* month_full[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr const char* day_abbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* day_full[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// struct tm counts years from 1900 and months from 0, so both are shifted here; tm_gmtoff is the
// zone's offset east of UTC in seconds, as %z later prints it.
std::optional<CalendarTime> from_tm(const std::tm& tm, std::uint32_t nanosecond) {
    CalendarTime out;
    out.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.nanosecond = nanosecond;
    out.weekday = tm.tm_wday;
    out.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
    return out;
}

// A round trip through time_t detects narrowing: with a 32-bit time_t, a value such as 2^40 comes
// back changed and is refused.
bool fits_time_t(std::int64_t seconds) {
    return static_cast<std::int64_t>(static_cast<std::time_t>(seconds)) == seconds;
}

// Gregorian rule: 1900 is not a leap year (divisible by 100), 2000 is (divisible by 400).
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Gives a 1-based day number; a month outside 1..12 is read as January. For example, 1 March 2024
// gives 59 + 1 + 1 = 61.
int day_of_year(const CalendarTime& t) {
    static constexpr int before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
    return before_month[month - 1] + t.day + (month > 2 && is_leap(t.year) ? 1 : 0);
}

// The sign goes before the padding and is not counted in the width, so -5 with width 3 gives
// "-005".
void append_padded(std::string& out, std::int64_t value, std::size_t width, char pad = '0') {
    std::string digits = format_int(value < 0 ? -value : value);
    if (value < 0) out += '-';
    if (digits.size() < width) out.append(width - digits.size(), pad);
    out += digits;
}

// An index out of range yields "?" rather than reading past the table.
const char* name_or_unknown(const char* const* names, int count, int index) {
    return index >= 0 && index < count ? names[index] : "?";
}

}  // namespace

std::optional<CalendarTime> to_local(std::int64_t unix_seconds, std::uint32_t nanosecond) {
    // Refused before the cast, so truncated seconds never turn into a wrong date.
    if (!fits_time_t(unix_seconds)) return std::nullopt;
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (localtime_r(&seconds, &tm) == nullptr) return std::nullopt;  // year beyond what struct tm holds
    return from_tm(tm, nanosecond);
}

std::optional<CalendarTime> to_utc(std::int64_t unix_seconds, std::uint32_t nanosecond) {
    if (!fits_time_t(unix_seconds)) return std::nullopt;
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (gmtime_r(&seconds, &tm) == nullptr) return std::nullopt;
    return from_tm(tm, nanosecond);
}

std::string format_calendar(const CalendarTime& time, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    // Computed once per call; reducing modulo one billion keeps it exactly nine digits, e.g.
    // 5000000 gives "005000000".
    const std::string nanos = [&] {
        std::string nine;
        append_padded(nine, time.nanosecond % 1'000'000'000u, 9);
        return nine;
    }();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A lone '%' as the last character is copied as it stands.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        const char d = pattern[i + 1];
        switch (d) {
            case 'Y': out += format_int(time.year); break;
            // Adding 100 before the second modulo keeps negative years in 0..99: year -1 gives (-1
            // + 100) % 100 = 99.
            case 'y': append_padded(out, ((time.year % 100) + 100) % 100, 2); break;
            case 'm': append_padded(out, time.month, 2); break;
            case 'd': append_padded(out, time.day, 2); break;
            case 'e': append_padded(out, time.day, 2, ' '); break;
            case 'H': append_padded(out, time.hour, 2); break;
            case 'M': append_padded(out, time.minute, 2); break;
            case 'S': append_padded(out, time.second, 2); break;
            case 'j': append_padded(out, day_of_year(time), 3); break;
            case 'b': out += name_or_unknown(month_abbrev, 12, time.month - 1); break;
            case 'B': out += name_or_unknown(month_full, 12, time.month - 1); break;
            case 'a': out += name_or_unknown(day_abbrev, 7, time.weekday); break;
            case 'A': out += name_or_unknown(day_full, 7, time.weekday); break;
            case 'f': out += nanos; break;
            case '%': out += '%'; break;
            // An offset of -16200 seconds gives magnitude 16200, so 4 hours and 270 % 60 = 30
            // minutes, written "-0430"; leftover seconds are dropped.
            case 'z': {
                const int offset = time.utc_offset_seconds;
                const int magnitude = offset < 0 ? -offset : offset;
                out += offset < 0 ? '-' : '+';
                append_padded(out, magnitude / 3600, 2);
                append_padded(out, magnitude / 60 % 60, 2);
                break;
            }
            case '.': {
                // "%.3f", "%.6f", "%.9f": a point and that many leading digits of the fraction (cut, not rounded).
                if (i + 3 < pattern.size() && pattern[i + 3] == 'f' &&
                    (pattern[i + 2] == '3' || pattern[i + 2] == '6' || pattern[i + 2] == '9')) {
                    out += '.';
                    out.append(nanos, 0, static_cast<std::size_t>(pattern[i + 2] - '0'));
                    // This leaves i on the 'f', and the loop's own increment steps past it, so all
                    // four characters are consumed.
                    i += 3;
                    continue;
                }
                // Both characters are written; whatever follows the point is read as ordinary text
                // on the next round.
                out += "%.";
                break;
            }
            // An unknown directive is written unchanged, e.g. "%Q" stays "%Q".
            default:
                out += '%';
                out += d;
                break;
        }
        // Steps over the directive letter, which has already been used.
        ++i;
    }
    return out;
}

std::string fmt_local(std::int64_t unix_seconds, std::string_view pattern) {
    const auto local = to_local(unix_seconds);
    // With no representable date, the decimal seconds stand in for the formatted text.
    if (!local) return format_int(unix_seconds);
    return format_calendar(*local, pattern);
}

std::string format_local(WallInstant instant, std::string_view pattern) {
    const auto since_epoch = instant.time_since_epoch();
    // floor rather than truncation keeps the fraction non-negative before the epoch: -0.25 s gives
    // seconds -1 and nanos 750000000.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    const auto local = to_local(seconds.count(), static_cast<std::uint32_t>(nanos));
    if (!local) return format_int(seconds.count());
    return format_calendar(*local, pattern);
}

}  // namespace base
