#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, DecodesOnlyWellFormedSequences) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"abc", true},
        {"\xC3\xA9", true},            // é
        {"\xF0\x9F\x98\x80", true},    // an emoji, four bytes
        {"\xF4\x8F\xBF\xBF", true},    // U+10FFFF, the last one
        {"\xED\x9F\xBF", true},        // just below the surrogates
        {"\xC0\xAF", false},           // overlong "/"
        {"\xE0\x80\xAF", false},       // overlong in three bytes
        {"\xED\xA0\x80", false},       // a surrogate
        {"\xF4\x90\x80\x80", false},   // past U+10FFFF
        {"\xE2\x82", false},           // cut off at the end
        {"\xC3", false},
        {"a\xF0\x9F\x98", false},
        {"\x80", false},               // a lone continuation byte
        {"a\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf8::is_valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, AppendRoundTripsThroughDecode) {
    for (const char32_t code : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
        std::string text;
        base::utf8::append(text, code);
        const auto decoded = base::utf8::decode(text, 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->code, code);
        EXPECT_EQ(decoded->length, text.size());
    }
}

TEST(Utf8, TrimTakesUnicodeSpaceButNeverMalformedBytes) {
    EXPECT_EQ(base::utf8::trim("\u00A0\u3000 sol\t\u2028"), "sol");
    EXPECT_EQ(base::utf8::trim("  "), "");
    EXPECT_EQ(base::utf8::trim(" a\xFF "), "a\xFF");
    EXPECT_EQ(base::utf8::trim("\xE2\x80 "), "\xE2\x80");
    EXPECT_EQ(base::utf8::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // a zero-width space is not white space
    EXPECT_EQ(base::utf8::trim("\xE3\x80\x80 x y\xC2\xA0\n"), "x y");
}

}  // namespace

namespace {

TEST(Utf8, LossyReplacesEachMalformedSequenceOnce) {
    EXPECT_EQ(base::utf8::lossy("clip.mov"), "clip.mov");
    EXPECT_EQ(base::utf8::lossy("a\xFF" "b"), "a\uFFFDb");
    EXPECT_EQ(base::utf8::lossy("\xE2\x82" "x"), "\uFFFDx");        // a cut-off euro sign is one character
    EXPECT_EQ(base::utf8::lossy("\xC0\xAF"), "\uFFFD\uFFFD");       // an overlong form starts nothing
    EXPECT_EQ(base::utf8::lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate neither
    EXPECT_EQ(base::utf8::lossy("é\xF0\x9F\x98"), "é\uFFFD");
}

}  // namespace
