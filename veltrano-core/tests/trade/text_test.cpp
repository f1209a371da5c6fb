// Trade texts and value semantics: number texts, outside text in messages, the status log form, state equality.

#include <gtest/gtest.h>

#include <cmath>

#include "veltrano-core/src/trade/text.hpp"
#include "veltrano-core/src/trade/types.hpp"

namespace trade = veltrano_core::trade;

// Whole values print without a decimal point or trailing zeros.
TEST(TradeText, NumbersAsTheMessagesPrintThem) {
    EXPECT_EQ(trade::num(10.0), "10");
    EXPECT_EQ(trade::num(2.5), "2.5");
    EXPECT_EQ(trade::num(0.01), "0.01");
    // Large whole values stay in plain digits, with no exponent form.
    EXPECT_EQ(trade::num(1e9), "1000000000");
    EXPECT_EQ(trade::num(std::numeric_limits<double>::infinity()), "inf");
    // fixed always writes exactly the requested number of decimals and pads with zeros.
    EXPECT_EQ(trade::fixed(2.0, 4), "2.0000");
    EXPECT_EQ(trade::fixed(0.0005, 3), "0.001");  // 0.0005 is slightly above a half in binary
    EXPECT_EQ(trade::fixed(0.125, 2), "0.12");    // an exact tie goes to even
}

TEST(TradeText, OutsideTextIsCappedAndCleaned) {
    EXPECT_EQ(trade::outside("plain"), "plain");
    // Newline and tab become spaces and the escape byte is dropped, so the printable rest of the
    // colour sequence survives as plain text.
    EXPECT_EQ(trade::outside("a\nb\tc\x1b[31m"), "a b c [31m");
    // A byte that is not valid UTF-8 is replaced by one fixed three-byte sequence.
    EXPECT_EQ(trade::outside("bad \xff byte"), "bad \xEF\xBF\xBD byte");
    // 1000 characters keep the first 300, followed by a three-byte marker for the cut.
    const auto capped = trade::outside(std::string(1000, 'x'));
    EXPECT_EQ(capped, std::string(300, 'x') + "\xE2\x80\xA6");
    // Cut by characters, never inside one.
    std::string euros;
    for (int i = 0; i < 400; ++i) euros += "\xE2\x82\xAC";
    // 400 three-byte characters cut to 300 give 900 bytes, plus the 3-byte marker: 903.
    EXPECT_EQ(trade::outside(euros).size(), 300u * 3 + 3);
    EXPECT_TRUE(trade::is_valid_utf8(trade::outside(euros)));
}

TEST(TradeText, Utf8Check) {
    EXPECT_TRUE(trade::is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    // Each string in the list must be rejected; a failing one is printed with the expectation.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF"})
        EXPECT_FALSE(trade::is_valid_utf8(bad)) << bad;
}

TEST(TradeStatusText, DebugFormEscapesTheReason) {
    // A status without a reason prints just its name.
    EXPECT_EQ((trade::TradeStatus{trade::TradeStatus::Quoting, {}}).debug(), "Quoting");
    EXPECT_EQ((trade::TradeStatus{trade::TradeStatus::Confirming, {}}).debug(), "Confirming");
    EXPECT_EQ(trade::TradeStatus::rejected("no wallet loaded").debug(), "Rejected(\"no wallet loaded\")");
    EXPECT_EQ(trade::TradeStatus::failed("a\"b\\c\nd\x01").debug(), R"(Failed("a\"b\\c\nd\u{1}"))");
    // Failed counts as final and Simulating does not.
    EXPECT_TRUE(trade::TradeStatus::failed("x").is_final());
    EXPECT_FALSE((trade::TradeStatus{trade::TradeStatus::Simulating, {}}).is_final());
}

TEST(TradeStateValue, DefaultAndFieldByFieldEquality) {
    const trade::TradeState empty;
    // A default state has a Missing wallet with empty text, no wallet_sol, and is neither live nor
    // busy.
    EXPECT_EQ(empty.wallet, (trade::WalletState{trade::WalletState::Missing, ""}));
    EXPECT_FALSE(empty.wallet_sol);
    EXPECT_FALSE(empty.live);
    EXPECT_FALSE(empty.busy);
    EXPECT_EQ(empty, trade::TradeState{});

    trade::TradeState a;
    a.records.push_back({.id = 1, .status = trade::TradeStatus::failed("x")});
    // Copies compare field by field, down to each record's status reason and quote price.
    trade::TradeState b = a;
    EXPECT_EQ(a, b);
    b.records[0].status.reason = "y";
    EXPECT_NE(a, b);
    b = a;
    b.records[0].quote_price = 1.0;
    EXPECT_NE(a, b);
    // Not-a-number never equals, so a state holding one is always published anew.
    a.wallet_sol = std::nan("");
    b = a;
    EXPECT_NE(a, b);
}
