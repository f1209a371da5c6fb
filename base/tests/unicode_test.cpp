#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace {

using base::unicode::to_lower;
using base::unicode::to_upper;

TEST(Unicode, LowerCasingIsFullAndLocaleFree) {
    struct Case {
        std::string_view text;
        std::string_view lower;
    };
    const Case cases[] = {
        {"Launch Teaser #2", "launch teaser #2"},
        {"ÉCOLE Ñandú", "école ñandú"},
        {"\u0130stanbul", "i\u0307stanbul"},   // İ becomes i and a combining dot: one character to two
        {"\u212A", "k"},                        // the Kelvin sign
        {"ΑΘΗΝΑ", "αθηνα"},
        {"ΟΔΟΣ", "οδος"},                       // a final capital sigma becomes ς
        {"ΟΔΟΣ ΣΟΦΙΑ", "οδος σοφια"},           // ... at the end of each word only
        {"Σ", "σ"},                             // alone, it is no word's end
        {"ΑΣ'Α", "ασ'α"},                       // an apostrophe inside the word does not end it
        {"ДЕНЬ", "день"},
        {"a\xFF" "B", "a\xFF" "b"},             // a stray byte passes through
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(Unicode, UpperCasingExpandsWhereUnicodeDoes) {
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_upper("\uFB01sh"), "FISH");
    EXPECT_EQ(to_upper("ğüş pepe"), "ĞÜŞ PEPE");
    EXPECT_EQ(to_upper("\u0149"), "\u02BCN");  // ŉ: two characters
    EXPECT_EQ(to_upper("wif$"), "WIF$");
}

TEST(Unicode, AlphabeticAndNumericFollowTheCharacterDatabase) {
    using base::unicode::is_alphabetic;
    using base::unicode::is_numeric;
    for (const char32_t letter : {U'a', U'Z', U'é', U'ж', U'漢', U'ß', U'\u0345', U'\u2160'}) {
        EXPECT_TRUE(is_alphabetic(letter)) << static_cast<unsigned>(letter);
    }
    for (const char32_t other : {U'-', U' ', U'#', U'1', U'\u0301', U'\U0001F600'}) {
        EXPECT_FALSE(is_alphabetic(other)) << static_cast<unsigned>(other);
    }
    for (const char32_t number : {U'0', U'9', U'٣', U'½', U'\u2160', U'²'}) {
        EXPECT_TRUE(is_numeric(number)) << static_cast<unsigned>(number);
    }
    for (const char32_t other : {U'a', U'-', U'漢'}) EXPECT_FALSE(is_numeric(other)) << static_cast<unsigned>(other);
}

}  // namespace
