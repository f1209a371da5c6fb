#include "base/digest.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "base/testing/temp_home.hpp"

namespace {

TEST(Sha256, KnownDigestsPieceByPieceAndOfFiles) {
    base::digest::Sha256 empty;
    EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    base::digest::Sha256 pieces;
    pieces.update(std::string_view("a"));
    pieces.update(std::string_view("bc"));
    EXPECT_EQ(pieces.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    base::testing::TempDir dir;
    // A million "a": more than one read buffer, so the pieces must join up.
    std::ofstream(dir / "big") << std::string(1'000'000, 'a');
    const auto big = base::digest::sha256_file(dir / "big");
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    const auto missing = base::digest::sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "No such file or directory");
}

TEST(RandomHex, LowerCaseDigitsThatDoNotRepeat) {
    const auto a = base::random::hex(16);
    const auto b = base::random::hex(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

}  // namespace
