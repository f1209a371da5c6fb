// The window's shared figure texts and the one command sender every panel uses.

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/components/components.hpp"
#include "veltrano-core/src/model.hpp"

namespace components = veltrano::components;

namespace {

// Used in the cases below to check that non-finite values still give a text.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Two decimals at 1000 and above, one more for each lower decade, capped at ten: 999.99 gets
// three, 99.99 four, 9.99999 five, 0.5 six, 0.001 eight, and 5e-324 only ten zeros; zero and
// negatives take two.
TEST(FmtPrice, DecimalsFollowTheMagnitudeBetweenTwoAndTen) {
    const struct {
        std::optional<double> price;
        std::string text;
    } cases[] = {
        {std::nullopt, "\u2013"},
        {65000, "65000.00"},
        {1000, "1000.00"},
        {999.99, "999.990"},
        {150, "150.000"},
        {100, "100.000"},
        {99.99, "99.9900"},
        {10, "10.0000"},
        {9.99999, "9.99999"},
        {1.5, "1.50000"},
        {1.2345, "1.23450"},
        {0.5, "0.500000"},
        {0.012345, "0.0123450"},
        {0.001, "0.00100000"},
        {0.00001234, "0.0000123400"},
        {0.0000001, "0.0000001000"},
        {0.000000001, "0.0000000010"},
        {5e-324, "0.0000000000"},
        {0, "0.00"},
        {-3.5, "-3.50"},
        // Not finite or huge: always a text, the logarithm's floor saturates instead of overflowing.
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
        // The double's exact value, in full.
        {1e308, "1000000000000000010979063629440455417404923096773118463368106829031575854049114915371633289784946888"
                "9906124966972117251561159028374314008832830700919814604603127166450293302718569748969958855904333838"
                "4466165001178426897626212945177628091195786707458122783970171784415105291802893207873272974885715430"
                "223118336.00"},
        {-1e308, ""},  // checked below by shape only
    };
    for (const auto& c : cases) {
        const std::string text = components::fmt_price(c.price);
        // An empty expected text marks the case checked by shape: -1e308 must start with "-1000"
        // and end in ".00".
        if (c.text.empty()) {
            EXPECT_EQ(text.substr(0, 5), "-1000");
            EXPECT_EQ(text.substr(text.size() - 3), ".00") << "not above zero: 2 decimals";
            continue;
        }
        EXPECT_EQ(text, c.text) << (c.price ? std::to_string(*c.price) : "absent");
    }
}

// The percent is the bps divided by 100, so 12.3 bps gives +0.1230 %; zero and +inf carry a plus
// sign, NaN carries none.
TEST(FmtBpsPct, SignAlwaysShownTwoAndFourDecimals) {
    const struct {
        std::optional<double> bps;
        const char* text;
    } cases[] = {
        {12.3, "+12.30 bps (+0.1230 %)"}, {-5, "-5.00 bps (-0.0500 %)"}, {0, "+0.00 bps (+0.0000 %)"},
        {-4, "-4.00 bps (-0.0400 %)"},    {std::nullopt, "\u2013"},       {nan, "NaN bps (NaN %)"},
        {inf, "+inf bps (+inf %)"},       {-inf, "-inf bps (-inf %)"},
    };
    for (const auto& c : cases) EXPECT_EQ(components::fmt_bps_pct(c.bps), c.text);
}

// The queue holds sixteen commands: all sixteen sends of A succeed, the seventeenth, B, is refused
// with the full-queue warning, and after the receiver closes C is refused with the closed-channel
// warning.
TEST(SendNow, FullAndClosedQueuesDropTheCommandWithTheirWarning) {
    namespace model = veltrano_core::model;
    auto [tx, rx] = base::async::make_queue<model::MarketCmd>(16);
    base::log::Capture log;
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(components::send_now(tx, model::MarketCmd{model::MarketCmd::Select{"A"}}, "t", "dropped"));
    }
    EXPECT_FALSE(components::send_now(tx, model::MarketCmd{model::MarketCmd::Select{"B"}}, "t", "dropped"));
    EXPECT_TRUE(log.contains(base::log::Level::warn, "t", "dropped: no available capacity"));
    rx.close();
    EXPECT_FALSE(components::send_now(tx, model::MarketCmd{model::MarketCmd::Select{"C"}}, "t", "dropped"));
    EXPECT_TRUE(log.contains(base::log::Level::warn, "t", "dropped: channel closed"));
    int queued = 0;
    // Draining finds exactly the sixteen A commands: neither refused command was queued.
    for (auto v = rx.try_recv(); v; v = rx.try_recv()) {
        EXPECT_EQ(*v, model::MarketCmd{model::MarketCmd::Select{"A"}});
        ++queued;
    }
    EXPECT_EQ(queued, 16);
}

}  // namespace
