/*
 * Table-driven tests of the text-to-number parsers and number-to-text formatters in base. Each
 * parser table pairs a text with the double it must yield, or with nullopt when the text must be
 * refused. The loops check presence first and only then compare values. The formatter tests
 * compare whole output strings, and the shortest form is also read back through parse_double to
 * confirm the round trip.
 */
#include "base/numbers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Serves as the expected result both for texts that overflow a double and for the formatters'
// infinite inputs.
constexpr double inf = std::numeric_limits<double>::infinity();

// One parser case: the input text and the double it must give.
struct DoubleCase {
    const char* text;
    std::optional<double> expected;  // nullopt: refused
};

// The table shows that the whole text must be a number: a single sign, hexadecimal floats and inf
// spellings are taken, while any leading or trailing space, a doubled sign or leftover characters
// are refused. Overflow reads as infinity and underflow as zero rather than being refused.
TEST(ParseDouble, FollowsTheStandardConversionOverTheWholeText) {
    const DoubleCase cases[] = {
        {"1.5", 1.5},
        {"+1.5", 1.5},
        {"-1.5", -1.5},
        {"1.", 1.0},
        {".5", 0.5},
        {"-.5", -0.5},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"1e+3", 1000.0},
        {"0x1p3", 8.0},
        {"-0X1.8P1", -3.0},
        {"0x10", 16.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"0.000001e-400", 0.0},
        {"1e99999999999999999999", inf},
        {"0x1p99999", inf},
        {"inf", inf},
        {"+INF", inf},
        {"-Infinity", -inf},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"--1", std::nullopt},
        {"1,5", std::nullopt},
        {"0x", std::nullopt},
        {"0xinf", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x1p", std::nullopt},
        {"infin", std::nullopt},
        {"1.5x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = base::parse_double(c.text);
        // ASSERT rather than EXPECT stops this case before the value is dereferenced when one side
        // is empty; SCOPED_TRACE names the failing text.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // Exact equality is intended: the literal in the table, such as 0.001 for "1E-3", is
            // rounded by the compiler to the same double the parser must produce.
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

// Comparing to 0.0 cannot tell -0.0 from +0.0, so signbit checks that "-1e-400" keeps its minus
// sign after underflowing.
TEST(ParseDouble, UnderflowKeepsTheSignAndNanIsRead) {
    const auto plus_zero = base::parse_double("1e-400");
    ASSERT_TRUE(plus_zero);
    EXPECT_EQ(*plus_zero, 0.0);
    EXPECT_FALSE(std::signbit(*plus_zero));
    const auto minus_zero = base::parse_double("-1e-400");
    ASSERT_TRUE(minus_zero);
    EXPECT_EQ(*minus_zero, 0.0);
    EXPECT_TRUE(std::signbit(*minus_zero));
    const auto hex_tiny = base::parse_double("0x1p-99999");
    ASSERT_TRUE(hex_tiny);
    EXPECT_EQ(*hex_tiny, 0.0);

    // NaN never compares equal, so these texts are checked with isnan instead of the table; a
    // parenthesised character sequence is taken, but only when it is closed.
    for (const char* text : {"nan", "NaN", "-nan", "+nan", "nan(123abc)", "nan()"}) {
        SCOPED_TRACE(text);
        const auto got = base::parse_double(text);
        ASSERT_TRUE(got);
        EXPECT_TRUE(std::isnan(*got));
    }
    EXPECT_FALSE(base::parse_double("nan("));
    EXPECT_FALSE(base::parse_double("nanx"));
}

// A narrower grammar than parse_double: sign, digits and at most one point, with at least one
// digit, so exponents, hex, inf and nan are refused.
TEST(ParsePlainDecimal, TakesOnlyDigitsWithAnOptionalPoint) {
    const DoubleCase cases[] = {
        {"12.50", 12.5}, {"+3", 3.0},         {"-0.25", -0.25},       {"7.", 7.0},           {".5", 0.5},
        {"0", 0.0},      {"", std::nullopt},  {"-", std::nullopt},    {".", std::nullopt},   {"1e5", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1.2.3", std::nullopt},
        {" 1", std::nullopt},  {"1 ", std::nullopt},  {"+-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = base::parse_plain_decimal(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
    // 400 digits overflow a double: refused rather than read as infinity.
    EXPECT_FALSE(base::parse_plain_decimal(std::string(400, '9')));
}

// Both bounds are exact: INT64_MAX and INT64_MIN are read, and one past INT64_MAX is refused
// rather than wrapped.
TEST(ParseIntegers, ReadWholeTextsWithinRange) {
    EXPECT_EQ(base::parse_i64("-42"), -42);
    EXPECT_EQ(base::parse_i64("+42"), 42);
    EXPECT_EQ(base::parse_i64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(base::parse_i64("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"9223372036854775808", "", "+", "-", "+-1", "1.0", " 1", "1 ", "0x10", "1e3"}) {
        EXPECT_FALSE(base::parse_i64(bad)) << bad;
    }

    EXPECT_EQ(base::parse_u64("0"), 0u);
    EXPECT_EQ(base::parse_u64("18446744073709551615"), UINT64_MAX);
    // The unsigned parser refuses any sign, even "+1" and "-0", which both denote values it could
    // hold.
    for (const char* bad : {"-1", "+1", "18446744073709551616", "", " 1", "1 ", "1.5", "-0"}) {
        EXPECT_FALSE(base::parse_u64(bad)) << bad;
    }
}

// One formatting case: the value, how many decimals to write, whether a plus sign is wanted, and
// the exact text expected.
struct FixedCase {
    double value;
    int decimals;
    bool show_plus;
    const char* expected;
};

// Rounding works on the stored binary value: 0.375 is an exact tie and goes to the even digit,
// giving 0.38, while 2.675 is stored just below and gives 2.67. NaN is written without a sign even
// when one is asked for.
TEST(FormatFixed, WritesExactDecimals) {
    const FixedCase cases[] = {
        {1.5, 2, false, "1.50"},
        {1.005, 2, false, "1.00"},  // 1.005 is stored just below, so it rounds down like "{:.2f}"
        {2.675, 2, false, "2.67"},
        {0.125, 2, false, "0.12"},  // exact tie: round half to even
        {0.375, 2, false, "0.38"},
        {1234567.891, 0, false, "1234568"},
        {-0.5, 1, false, "-0.5"},
        {0.0, 3, false, "0.000"},
        {1.25, 2, true, "+1.25"},
        {0.0, 2, true, "+0.00"},
        {-1.25, 2, true, "-1.25"},
        {1e21, 1, false, "1000000000000000000000.0"},
        {std::numeric_limits<double>::quiet_NaN(), 2, false, "NaN"},
        {std::numeric_limits<double>::quiet_NaN(), 2, true, "NaN"},
        {inf, 2, false, "inf"},
        {inf, 2, true, "+inf"},
        {-inf, 2, true, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(base::format_fixed(c.value, c.decimals, c.show_plus), c.expected);
    }
    // The largest double: every integer digit, no exponent.
    EXPECT_EQ(base::format_fixed(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

// The shortest digits that read back to the same double, written in positional form even for 1e-7
// and 1e21.
TEST(FormatShortest, RoundTripsWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {100.0, "100"},
        {1e-7, "0.0000001"},
        {-2.5, "-2.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(base::format_shortest(value), expected);
    }
    // The extremes and a repeating fraction are checked by round trip rather than by literal text:
    // no exponent, and parse_double gives back the same value.
    for (double value : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 1.0 / 3.0}) {
        const auto text = base::format_shortest(value);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(base::parse_double(text), value) << text;
    }
}

TEST(FormatIntegers, WriteDecimalText) {
    // INT64_MIN's magnitude is one more than INT64_MAX, so it cannot be formatted by negating the
    // value first.
    EXPECT_EQ(base::format_int(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(base::format_int(0), "0");
    EXPECT_EQ(base::format_uint(UINT64_MAX), "18446744073709551615");
}

}  // namespace
