#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

base::Result<int> parse_positive(int v) {
    if (v <= 0) return base::fail("not positive");
    return v;
}

TEST(Error, ChainIsShownOutermostFirst) {
    base::Error e("No such file");
    e.context("reading /x").context("loading watchlist");
    EXPECT_EQ(e.to_string(), "loading watchlist: reading /x: No such file");
    EXPECT_EQ(e.root(), "No such file");
    EXPECT_EQ(e.outer(), "loading watchlist");
    EXPECT_EQ(e.chain().front(), "loading watchlist");
}

TEST(Error, ResultCarriesValueOrErrorWithContext) {
    auto good = parse_positive(3);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 3);
    auto bad = parse_positive(0).context("reading count");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "reading count: not positive");
    base::Status st = base::fail("boom");
    EXPECT_EQ(std::move(st).context("outer").error().to_string(), "outer: boom");
}

}  // namespace
