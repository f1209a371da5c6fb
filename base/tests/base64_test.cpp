#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, StandardWithCanonicalPadding) {
    const Bytes data{0xfb, 0xff, 0x00, 0x41};
    EXPECT_EQ(base::base64::encode(data), "+/8AQQ==");
    ASSERT_TRUE(base::base64::decode("+/8AQQ=="));
    EXPECT_EQ(*base::base64::decode("+/8AQQ=="), data);
    EXPECT_EQ(base::base64::encode(Bytes{}), "");
    EXPECT_EQ(base::base64::decode("").value(), Bytes{});
    // Bytes above 0x7F are no letters of the alphabet, though libsodium alone decodes some of them as such.
    for (const char* bad : {"+/8AQQ=", "+/8AQR==", "-_8AQQ==", "+/8A QQ=", "+/8AQQ==\n", "QQ==QQ==", "\xF9\xF9\xF9\xF9",
                            "+/8A\xBF\xFFQ=", "QUJD\x80QQ="})
        EXPECT_FALSE(base::base64::decode(bad)) << bad;
    EXPECT_FALSE(base::base64::decode_url("\xF9\xF9\xF9"));
}

TEST(Base64, UrlSafeWithoutPadding) {
    struct Case {
        Bytes bytes;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0xfb}, "-w"},
        {{0xfb, 0xff}, "-_8"},
        {{0xfb, 0xff, 0x00}, "-_8A"},
        {{0xfb, 0xff, 0x00, 0x41}, "-_8AQQ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::base64::encode_url(c.bytes), c.text);
        const auto back = base::base64::decode_url(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.bytes);
    }
    EXPECT_EQ(base::base64::encode_url(std::string_view("{\"v\":1}")), "eyJ2IjoxfQ");
    for (const char* bad : {"-_8AQQ==", "+/8AQQ", "-_8AQ Q", "-_8AQR", "-"})
        EXPECT_FALSE(base::base64::decode_url(bad)) << bad;
}

}  // namespace
