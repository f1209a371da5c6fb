/*
 * Checks the calendar conversion and formatting functions under controlled zones. Each test sets
 * TZ through use_zone, and TearDown clears it, so no zone leaks between tests. The cases cover
 * every format directive, the zone offset at a given instant, millisecond stamps on both sides of
 * the epoch, and seconds too large for a calendar date.
 */
#include "base/local_time.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

// Each test sets the zone it needs; POSIX rule strings need no zone database.
class LocalTime : public ::testing::Test {
protected:
    // tzset makes the C library reread TZ; without it, conversions could keep using the zone set
    // by an earlier test.
    void use_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Clearing TZ and calling tzset returns later tests and suites to the process's default zone.
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

// 2024-02-29 09:05:03 UTC, a Thursday in a leap year.
constexpr std::int64_t leap_day_morning = 1709197503;

TEST_F(LocalTime, FormatsEveryDirectiveWithEnglishNames) {
    use_zone("UTC0");
    // The second argument is the sub-second part: 7,654,321 gives .007 for %.3f, .007654 for %.6f
    // and .007654321 for %.9f, so digits are cut rather than rounded.
    const auto t = base::to_local(leap_day_morning, 7'654'321);
    ASSERT_TRUE(t);
    // Unknown directives such as %Q and %.5f, and a trailing lone %, are copied as written, while
    // %% gives a single %.
    const std::pair<const char*, const char*> cases[] = {
        {"%Y-%m-%d %H:%M:%S", "2024-02-29 09:05:03"},
        {"%a %A %b %B", "Thu Thursday Feb February"},
        {"%e|%y|%j", "29|24|060"},
        {"%z", "+0000"},
        {"%S%.3f", "03.007"},
        {"%.6f %.9f %f", ".007654 .007654321 007654321"},
        {"100%% %Q %.5f end%", "100% %Q %.5f end%"},
        {"", ""},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(base::format_calendar(*t, pattern), expected) << pattern;
    }
}

TEST_F(LocalTime, UsesTheZoneOffsetAtTheInstant) {
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(base::fmt_local(1719835200, "%Y-%m-%d %H:%M %z"), "2024-07-01 14:00 +0200");  // 12:00 UTC, summer
    EXPECT_EQ(base::fmt_local(1705320000, "%d %b %H:%M %z"), "15 Jan 13:00 +0100");          // 12:00 UTC, winter
    use_zone("EST5");
    // The epoch in EST5 falls five hours earlier, on Wednesday, the previous day.
    EXPECT_EQ(base::fmt_local(0, "%Y-%m-%d %H:%M:%S %z %a"), "1969-12-31 19:00:00 -0500 Wed");
    // The UTC conversion ignores the zone.
    const auto utc = base::to_utc(0);
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->year, 1970);
    EXPECT_EQ(utc->hour, 0);
    // 1970-01-01 was a Thursday, so 4 here means weekdays count from Sunday as 0.
    EXPECT_EQ(utc->weekday, 4);
    EXPECT_EQ(utc->utc_offset_seconds, 0);
}

TEST_F(LocalTime, EventStampHasMilliseconds) {
    use_zone("UTC0");
    // 7 ms plus 999 µs prints as .007, not .008, because the fraction is truncated.
    const base::WallInstant instant = base::WallInstant{} + std::chrono::seconds(leap_day_morning) +
                                      std::chrono::milliseconds(7) + std::chrono::microseconds(999);
    EXPECT_EQ(base::format_local(instant, "%H:%M:%S%.3f"), "09:05:03.007");
    // Before the epoch the fraction still counts forward from the whole second below.
    const base::WallInstant before = base::WallInstant{} - std::chrono::milliseconds(250);
    // Minus 250 ms floors to the second at 23:59:59, leaving 750 ms of fraction.
    EXPECT_EQ(base::format_local(before, "%Y-%m-%d %H:%M:%S%.3f"), "1969-12-31 23:59:59.750");
}

TEST_F(LocalTime, UnrepresentableSecondsAreWrittenAsDigits) {
    use_zone("UTC0");
    EXPECT_FALSE(base::to_local(INT64_MAX));
    EXPECT_FALSE(base::to_utc(INT64_MIN));
    // When to_local fails, fmt_local writes the raw second count instead of applying the pattern.
    EXPECT_EQ(base::fmt_local(INT64_MAX, "%Y-%m-%d"), "9223372036854775807");
    EXPECT_EQ(base::fmt_local(INT64_MIN, "%Y-%m-%d"), "-9223372036854775808");
    // Far but still representable years are real dates.
    EXPECT_EQ(base::fmt_local(253402300799, "%Y-%m-%d %H:%M:%S"), "9999-12-31 23:59:59");
    // The year is printed without zero padding, so year 1 shows as "1".
    EXPECT_EQ(base::fmt_local(-62135596800, "%Y-%m-%d %a"), "1-01-01 Mon");
}

}  // namespace
