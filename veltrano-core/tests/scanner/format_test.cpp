// The listing texts: number formats, relative ages, routes and the one-line summary.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "veltrano-core/src/scanner/listing.hpp"

namespace veltrano_core::scanner {
namespace {

// Checks the texts the scanner builds for a listing: dollar amounts, basis points, percentages,
// relative ages, exchange routes, the open-edge rule and the one-line summary. Each test walks a
// table of inputs and the exact texts expected for them, NaN, infinities and negative zero
// included, so a changed formatter fails on the first case that differs. The pepe() fixture builds
// one fully filled NewListing, and the summary and equality tests copy it and then strip or alter
// parts of it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One input and the exact text a formatter must return for it; the dollar, bps, percent and edge
// tables all use it.
struct NumberCase {
    double value;
    const char* text;
};

// The unit is chosen from the unrounded value and only then rounded, so 999'600 stays in thousands
// as $1000k and 999'999'999 prints $1000.0M. Thousands show no decimal and halves go to even
// (1'500 and 2'500 both give $2k), while 1'050'000 gives $1.1M because 1.05 is stored slightly
// above the half. NaN gets no unit, but infinities take B.
TEST(ScannerFormat, UsdPicksTheUnitBeforeRounding) {
    const NumberCase cases[] = {
        {0, "$0"},           {999.4, "$999"},         {999.6, "$1000"},         {1'500, "$2k"},
        {2'500, "$2k"},      {250'000, "$250k"},      {999'600, "$1000k"},      {1'234'567, "$1.2M"},
        {2.5e9, "$2.5B"},    {-1'500'000, "$-1.5M"},  {-0.4, "$-0"},            {-999.6, "$-1000"},
        {1e15, "$1000000.0B"}, {nan, "$NaN"},          {inf, "$infB"},           {-inf, "$-infB"},
        {1'050'000, "$1.1M"}, {1'250'000, "$1.2M"},   {999'999'999, "$1000.0M"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_usd(c.value), c.text) << c.value;
}

TEST(ScannerFormat, BasisPointsPercentSpreadAndEdge) {
    // The decimal depends on the signed value before rounding: 9.96 is under 10 and keeps one
    // place, giving 10.0 bps, and -45 keeps one too. Halves round to even, as 12.5 gives 12 and
    // 13.5 gives 14.
    const NumberCase bps[] = {{9.96, "10.0 bps"}, {10, "10 bps"},  {45.4, "45 bps"}, {-45, "-45.0 bps"},
                              {0, "0.0 bps"},     {nan, "NaN bps"}, {inf, "inf bps"}, {-inf, "-inf bps"},
                              {12.5, "12 bps"},   {13.5, "14 bps"}};
    for (const auto& c : bps) EXPECT_EQ(fmt_bps(c.value), c.text) << c.value;

    // Input is in bps and is divided by 100, with two more decimals than the bps text would have:
    // 25 bps gives 0.25 %, and 5 bps gives 0.050 %.
    const NumberCase pct[] = {{5, "0.050 %"}, {25, "0.25 %"}, {150, "1.50 %"}, {-250, "-2.500 %"}, {nan, "NaN %"}};
    for (const auto& c : pct) EXPECT_EQ(fmt_pct(c.value), c.text) << c.value;

    // A spread shows both forms: 8.5 bps is under 10, so it keeps one decimal and its percent
    // three.
    EXPECT_EQ(fmt_spread(8.5), "8.5 bps (0.085 %)");
    EXPECT_EQ(fmt_spread(45), "45 bps (0.45 %)");

    // Any value not below zero gets a plus, negative zero and NaN included, while -inf keeps its
    // own minus.
    const NumberCase edge[] = {{45.4, "+45 bps"}, {-3.27, "-3.3 bps"}, {0, "+0.0 bps"},   {-12, "-12 bps"},
                               {-0.0, "+0.0 bps"}, {nan, "+NaN bps"},  {-inf, "-inf bps"}, {2500, "+2500 bps"}};
    for (const auto& c : edge) EXPECT_EQ(fmt_edge(c.value), c.text) << c.value;
}

// Ages count whole units rounded down, never less than 1 min; minutes run below 3'600 s and hours
// below 172'800 s (48 h), and negative differences read as "in". For example 61 s gives 1 min and
// 172'799 s gives 47 h.
TEST(ScannerFormat, AgeUnitsAndDirection) {
    struct Case {
        std::int64_t d;  // now - t
        const char* text;
    };
    const Case cases[] = {
        {0, "1 min ago"},       {59, "1 min ago"},     {61, "1 min ago"},        {3'599, "59 min ago"},
        {3'600, "1 h ago"},     {172'799, "47 h ago"}, {172'800, "2 d ago"},     {-90, "in 1 min"},
        {-7'200, "in 2 h"},     {-259'200, "in 3 d"},  {-1, "in 1 min"},         {-172'799, "in 47 h"},
    };
    const std::int64_t now = 1'700'000'000;
    for (const auto& c : cases) EXPECT_EQ(age(now - c.d, now), c.text) << c.d;

    // The extremes saturate instead of overflowing.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // The difference is clamped to the int64 range: 9'223'372'036'854'775'807 s divided by 86'400
    // gives 106751991167300 d, both backwards and forwards.
    EXPECT_EQ(age(lowest, highest), "106751991167300 d ago");
    EXPECT_EQ(age(highest, lowest), "in 106751991167300 d");
    EXPECT_EQ(age(highest, 0), "in 106751991167300 d");
}

TEST(ScannerFormat, RouteAndOpenEdgeRule) {
    // The route names the first exchange, then an arrow, then the second.
    EXPECT_EQ((Edge{Exchange::Mexc, Exchange::Gate, 50, 35, std::nullopt}.route()), "MEXC \u2192 Gate");
    struct Case {
        double gross, net;
        std::optional<std::string> note;
        bool open;
    };
    // An edge is open only with gross below 2000 bps, net at least 30 bps and no note; NaN fails
    // both comparisons, so it is closed.
    const Case cases[] = {
        {50, 30, std::nullopt, true},           {1999.9, 1980, std::nullopt, true},
        {2000, 1980, std::nullopt, false},      {50, 29.99, std::nullopt, false},
        {80, 60, "Gate withdrawals closed", false}, {nan, nan, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((Edge{Exchange::Gate, Exchange::Okx, c.gross, c.net, c.note}.is_open()), c.open) << c.gross;
}

// Every summary piece is filled, and the three venues cover volume with spread, volume alone and
// neither.
NewListing pepe() {
    NewListing listing;
    listing.base = "PEPE";
    listing.name = "Pepe";
    listing.when = "3 d ago";
    listing.date = "05 Mar 14:30";
    listing.venues = {{Exchange::Gate, 1'200'000, 15}, {Exchange::Mexc, 800'000, std::nullopt},
                      {Exchange::Okx, std::nullopt, std::nullopt}};
    listing.volume = 2'000'000;
    listing.change_pct = 12.3;
    listing.mcap = 1'500'000;
    listing.spread_bps = 15;
    listing.edge = Edge{Exchange::Gate, Exchange::Mexc, 60, 45, std::nullopt};
    listing.signals = {{true, "on OKX"},
                       {true, "Gate + MEXC"},
                       {true, "vol $2.0M"},
                       {true, "tight spread 15 bps (0.15 %)"},
                       {false, "tiny mcap $1.5M"}};
    listing.score = 4;
    return listing;
}

// Pieces run in a fixed order, venues without a volume show only their name, and signals follow
// the score, with positive ones after "+" and negative ones after "-".
TEST(ScannerFormat, SummaryLineOfAFullListing) {
    EXPECT_EQ(pepe().summary_line(),
              "PEPE (Pepe) | listed 3 d ago (05 Mar 14:30) | Gate $1.2M, MEXC $800k, OKX | vol $2.0M | 24h +12.3 % | "
              "mcap $1.5M | spread 15 bps (0.15 %) | edge +45 bps net Gate \u2192 MEXC | score 4 + on OKX, Gate + MEXC, "
              "vol $2.0M, tight spread 15 bps (0.15 %) - tiny mcap $1.5M");
}

// Absent optional pieces are dropped with their separators, but an empty name still gives "()",
// and volume and score are printed even at zero.
TEST(ScannerFormat, SummaryLineSkipsAbsentPieces) {
    NewListing bare = pepe();
    bare.name = "";
    bare.change_pct.reset();
    bare.mcap.reset();
    bare.spread_bps.reset();
    bare.edge.reset();
    bare.signals.clear();
    bare.score = 0;
    bare.venues = {{Exchange::Gate, std::nullopt, std::nullopt}};
    bare.volume = 0;
    EXPECT_EQ(bare.summary_line(), "PEPE () | listed 3 d ago (05 Mar 14:30) | Gate | vol $0 | score 0");

    NewListing blocked = pepe();
    blocked.edge->note = "Gate withdrawals closed";
    // -0.04 rounds to -0.0 and keeps its sign, and a note goes in parentheses after the route.
    blocked.change_pct = -0.04;
    blocked.signals = {{false, "thin: $0 vol"}};
    blocked.score = -1;
    const std::string line = blocked.summary_line();
    EXPECT_NE(line.find(" | 24h -0.0 % | "), std::string::npos) << line;
    EXPECT_NE(line.find("edge +45 bps net Gate \u2192 MEXC (Gate withdrawals closed) | score -1 - thin: $0 vol"),
              std::string::npos)
        << line;
}

// Doubles are compared with ==, so even two identical copies differ once a field holds NaN.
TEST(ScannerFormat, ListingEqualityComparesNumbersNumerically) {
    NewListing a = pepe();
    NewListing b = a;
    EXPECT_EQ(a, b);
    b.edge->gross_bps = nan;
    a.edge->gross_bps = nan;
    EXPECT_NE(a, b);  // NaN never equals itself
}

}  // namespace
}  // namespace veltrano_core::scanner
