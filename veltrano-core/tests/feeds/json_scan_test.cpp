// The feeds' JSON scanner against the strict reader the rest of the program uses.
//
// The scanner looks at eight bytes per step, so what matters is where a quote, a backslash, a control byte or a byte
// beyond ASCII falls: inside a step or on its edge, and how close to the end of the message. Every case below is
// tried at every offset within two steps and with every short tail.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "veltrano-core/src/feeds/json_scan.hpp"

namespace json = veltrano_core::feeds::json;

namespace {

// The value of the message's only string, as the scanner reads it; nothing when it refuses the message. `key` says
// whether that string is the key of a one-member object or the whole message.
std::optional<std::string> scanned(std::string_view text, bool key) {
    json::Scanner scanner(text);
    std::string_view value;
    if (key) {
        std::string_view end_of_object;
        std::int64_t one = 0;
        const bool read = scanner.begin_object() && scanner.next_member(value) == 1 && scanner.read_i64(one) &&
                          scanner.next_member(end_of_object) == 0 && scanner.finish();
        return read ? std::optional(std::string(value)) : std::nullopt;
    }
    if (!scanner.read_string(value) || !scanner.finish()) return std::nullopt;
    return std::string(value);
}

// The same, as the strict reader sees it.
std::optional<std::string> strictly_read(std::string_view text, bool key) {
    const auto parsed = base::json::parse(text);
    if (!parsed) return std::nullopt;
    if (!key) return parsed->get<std::string>();
    return parsed->begin().key();
}

}  // namespace

TEST(FeedJsonScanner, StringsAgreeWithTheStrictReaderWhereverTheirSpecialBytesFall) {
    const std::vector<std::string> pieces = {
        R"(\")", R"(\\)", R"(\/)", R"(\n)", R"(\u00e9)", R"(\ud83d\ude00)",  // escapes
        R"(\ud800)", R"(\udc00)", R"(\ud800\u0041)", R"(\x)", R"(\u12)", "\\",  // broken escapes
        "\x01", "\x1f", "\t", "\x7f",                                            // control bytes and DEL
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",                          // two, three and four bytes
        "\x80", "\xc3", "\xc3\x41", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff",  // invalid UTF-8
        "\"",                                                                    // the string ends early
    };
    int agreed = 0;
    for (const auto& piece : pieces) {
        for (int before = 0; before <= 17; ++before) {
            for (int after = 0; after <= 9; ++after) {
                const std::string body = std::string(before, 'a') + piece + std::string(after, 'b');
                for (const bool key : {false, true}) {
                    const std::string text = key ? "{\"" + body + "\":1}" : "\"" + body + "\"";
                    ASSERT_EQ(scanned(text, key), strictly_read(text, key)) << (key ? "key " : "value ") << text;
                    ++agreed;
                }
            }
        }
    }
    EXPECT_EQ(agreed, static_cast<int>(pieces.size()) * 18 * 10 * 2);
}

TEST(FeedJsonScanner, StringsWithoutClosingQuoteFailAtEveryLength) {
    for (int length = 0; length <= 20; ++length) {
        const std::string text = "\"" + std::string(static_cast<std::size_t>(length), 'a');
        json::Scanner scanner(text);
        std::string_view value;
        EXPECT_FALSE(scanner.read_string(value)) << text;
        EXPECT_TRUE(scanner.failed());
    }
}

TEST(FeedJsonScanner, IntegersAtTheEdgesOfTheirRange) {
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0}, {"-0", 0}, {"7", 7}, {"-7", -7}, {"1736409765052", 1736409765052},
        {"9223372036854775807", max}, {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"9999999999999999999", std::nullopt}, {"18446744073709551616", std::nullopt},
        {"123456789012345678901234567890", std::nullopt},
        {"01", std::nullopt}, {"-01", std::nullopt}, {"1.0", std::nullopt}, {"1e3", std::nullopt},
        {"1E3", std::nullopt}, {"-", std::nullopt}, {"+1", std::nullopt}, {"--1", std::nullopt}, {"\"1\"", std::nullopt},
    };
    for (const auto& [number, expected] : cases) {
        const std::string text = "[" + number + "]";
        json::Scanner scanner(text);
        std::int64_t value = 0;
        const bool read = scanner.begin_array() && scanner.next_element() == 1 && scanner.read_i64(value) &&
                          scanner.next_element() == 0 && scanner.finish();
        EXPECT_EQ(read ? std::optional(value) : std::nullopt, expected) << number;
    }
}
