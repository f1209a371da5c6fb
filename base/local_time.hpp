#pragma once
// Local date and time texts with English month and day names, never the process locale. Conversions use the
// time zone's offset at the instant in question (localtime_r).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace base {

struct CalendarTime {
    std::int64_t year = 1970;
    int month = 1;          // 1..12
    int day = 1;            // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    int weekday = 4;        // 0 = Sunday
    int utc_offset_seconds = 0;
};

// The local calendar time of Unix seconds (plus nanoseconds); nullopt when it is no representable calendar date.
std::optional<CalendarTime> to_local(std::int64_t unix_seconds, std::uint32_t nanosecond = 0);
// The same in UTC.
std::optional<CalendarTime> to_utc(std::int64_t unix_seconds, std::uint32_t nanosecond = 0);

// strftime-style formatting with English names. Supported: %Y %m %d %e %H %M %S %b %B %a %A %y %j,
// %z (+hhmm), %.3f (a point and 3 digits of the fraction), %.6f, %.9f, %f (nanoseconds, 9 digits), %% .
// Unknown directives are written as they stand.
std::string format_calendar(const CalendarTime& time, std::string_view pattern);

// Local time of Unix seconds formatted with the pattern; when the seconds are no representable date, the decimal text
// of the seconds ("-" first for negative values).
std::string fmt_local(std::int64_t unix_seconds, std::string_view pattern);

// The local time of a wall instant formatted with the pattern (used for "%H:%M:%S%.3f" event stamps).
std::string format_local(WallInstant instant, std::string_view pattern);

}  // namespace base
