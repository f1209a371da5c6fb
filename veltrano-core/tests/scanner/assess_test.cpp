// Assessment and scoring of listings from hand-made lists.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "base/numbers.hpp"

#include "veltrano-core/src/scanner/assess.hpp"

namespace veltrano_core::scanner {
namespace {

// A fixed scan time makes every age and the window edges exact; day is in seconds.
constexpr std::int64_t now = 1'700'000'000;
constexpr std::int64_t day = 86'400;

// Holds one scan's inputs, and build runs assess::build on them at now. BTC is preset in
// binance_spot, and the window test shows that a base there is left out even with a recent Gate
// start.
struct Lists {
    Sources sources;
    ListingDates dates;

    Lists() { sources.binance_spot = {"BTC"}; }
    // buy_start is the second at which buying opens. An empty name becomes the base followed by "
    // Token".
    Lists& gate(std::string base, std::int64_t buy_start, std::string name = "") {
        sources.gate_pairs.push_back(GatePair{base, name.empty() ? base + " Token" : name, "USDT", buy_start});
        return *this;
    }
    // date has three states. nullopt adds nothing to dates, and UNDATED shows that such a base is
    // not listed. An empty inner value records the pair with no time, which ANCIENT shows counts
    // as too old. A value gives the listing time.
    Lists& mexc(std::string base, std::optional<std::optional<std::int64_t>> date, std::string full_name = "") {
        MexcSymbol symbol{base + "USDT", "1", base, "USDT", std::nullopt, true, std::nullopt};
        if (!full_name.empty()) symbol.full_name = full_name;
        // Appends whatever to_mexc_symbols keeps of the single symbol.
        for (auto& kept : to_mexc_symbols(MexcInfo{{symbol}})) sources.mexc_symbols.push_back(std::move(kept));
        if (date) dates[base + "USDT"] = *date;
        return *this;
    }
    // The exchanges' records go in as the scanner keeps them, through the conversions a scan uses.
    Lists& alpha(AlphaToken token) {
        // insert_or_assign lets a later call replace the facts stored under the same key.
        for (auto& [key, facts] : to_alpha(AlphaList{{std::move(token)}})) sources.alpha.insert_or_assign(key, facts);
        return *this;
    }
    Lists& currency(GateCurrency currency) {
        for (auto& [key, facts] : to_gate_currencies({std::move(currency)}))
            sources.gate_currencies.insert_or_assign(key, facts);
        return *this;
    }
    std::vector<NewListing> build() const { return assess::build(sources, dates, now); }
    // Fails the test unless exactly one listing is built. With none, it returns a default listing,
    // so the caller's checks fail instead of reading past the end.
    NewListing only() const {
        auto listings = build();
        EXPECT_EQ(listings.size(), 1u);
        return listings.empty() ? NewListing{} : listings.front();
    }
};

// The argument order differs from Ticker's (volume, change, bid, ask): here change comes last, so
// it can default to unset.
Ticker quote(double volume, double bid, double ask, std::optional<double> change = std::nullopt) {
    return Ticker{volume, change, bid, ask};
}

// Prefixes each signal with + when good and - otherwise, so whole signal lists compare as strings.
std::vector<std::string> texts(const NewListing& listing) {
    std::vector<std::string> out;
    for (const auto& s : listing.signals) out.push_back((s.good ? "+" : "-") + s.text);
    return out;
}

TEST(ScannerAssess, WindowAndCandidateSelection) {
    Lists lists;
    // 2 592 000 s is 30 days, and OLD is one second past that edge. With two Gate pairs for one
    // base, the earliest start is taken; with MEXC and Gate, the earlier of the two listing times
    // is taken.
    lists.gate("EDGE", now - 2'592'000).gate("OLD", now - 2'592'001).gate("BTC", now - day);
    lists.gate("SOON", now + 2 * day);
    lists.mexc("UNDATED", std::nullopt).mexc("ANCIENT", std::optional<std::int64_t>{});
    lists.gate("ANCIENT", now - day);  // a recent Gate start does not help a base MEXC dates as 60+ days old
    lists.gate("TWICE", now - 5 * day).gate("TWICE", now - 9 * day);
    lists.mexc("BOTH", now - 3 * day, "Mexc Name").gate("BOTH", now - 2 * day, "Gate Name");

    const auto listings = lists.build();
    std::map<std::string, NewListing> by_base;
    for (const auto& l : listings) by_base[l.base] = l;
    EXPECT_EQ(by_base.size(), 4u);
    ASSERT_TRUE(by_base.contains("EDGE"));  // exactly 30 days stays
    EXPECT_FALSE(by_base.contains("OLD"));
    EXPECT_FALSE(by_base.contains("BTC"));
    EXPECT_FALSE(by_base.contains("UNDATED"));
    EXPECT_FALSE(by_base.contains("ANCIENT"));
    EXPECT_EQ(by_base["TWICE"].listed, now - 9 * day);
    EXPECT_EQ(by_base["BOTH"].listed, now - 3 * day);
    EXPECT_EQ(by_base["BOTH"].name, "Gate Name");  // Gate is read first
    // Future times read "in N d" and past ones "N d ago".
    EXPECT_EQ(by_base["SOON"].when, "in 2 d");
    // Nothing traded yet, but the listing time has not come: not thin.
    EXPECT_TRUE(by_base["SOON"].signals.empty());
    EXPECT_EQ(by_base["EDGE"].when, "30 d ago");
}

TEST(ScannerAssess, VenuesBusiestVenueAndVolume) {
    Lists lists;
    lists.gate("TOK", now - day).mexc("TOK", now - day);
    // The total volume is the sum over venues: 5 000 + 5 000. The listing's change and spread come
    // from the busiest venue, here Bybit. Its spread is (ask − bid) / mid × 10 000 = 0.002 / 1.001
    // × 10 000 ≈ 19.98 bps.
    lists.sources.mexc_tickers["TOK"] = quote(5'000, 1.0, 1.1, 7.0);
    lists.sources.bybit_tickers["TOK"] = quote(5'000, 1.0, 1.002, -3.0);  // equal volume: the later venue is busiest
    lists.sources.okx_tickers["TOK"] = Ticker{};
    const NewListing listing = lists.only();
    ASSERT_EQ(listing.venues.size(), 4u);
    EXPECT_EQ(listing.venues[0], (VenueQuote{Exchange::Gate, std::nullopt, std::nullopt}));  // no Gate ticker
    EXPECT_EQ(listing.venues[1].exchange, Exchange::Mexc);
    EXPECT_EQ(listing.venues[3], (VenueQuote{Exchange::Okx, std::nullopt, std::nullopt}));
    EXPECT_DOUBLE_EQ(listing.volume, 10'000);
    EXPECT_EQ(listing.change_pct, -3.0);
    ASSERT_TRUE(listing.spread_bps);
    EXPECT_NEAR(*listing.spread_bps, 0.002 / 1.001 * 10000, 1e-9);

    // No volume anywhere: no busiest venue, and the listing is thin.
    Lists quiet;
    quiet.gate("Q", now - day);
    // A ticker with no volume counts as 0, so no venue is busiest, and the listing-level change
    // and spread stay unset.
    quiet.sources.gate_tickers["Q"] = Ticker{std::nullopt, 50.0, 1.0, 1.01};
    const NewListing q = quiet.only();
    EXPECT_EQ(q.volume, 0);
    EXPECT_EQ(q.change_pct, std::nullopt);
    EXPECT_EQ(q.spread_bps, std::nullopt);
    ASSERT_TRUE(q.venues[0].spread_bps);  // the venue's own spread is still shown
    EXPECT_EQ(texts(q), (std::vector<std::string>{"-thin: $0 vol"}));
}

TEST(ScannerAssess, BestEdgeAfterFees) {
    Lists lists;
    lists.gate("E", now - day).mexc("E", now - day);
    lists.sources.gate_tickers["E"] = quote(20'000, 0.99, 1.00);
    lists.sources.mexc_tickers["E"] = quote(20'000, 1.02, 1.03);
    lists.sources.okx_tickers["E"] = quote(9'999, 2.0, 2.1);  // below the volume floor: not qualifying
    NewListing listing = lists.only();
    ASSERT_TRUE(listing.edge);
    EXPECT_EQ(listing.edge->buy, Exchange::Gate);
    EXPECT_EQ(listing.edge->sell, Exchange::Mexc);
    // The edge buys at one venue's ask and sells at another's bid, relative to the mean of the two
    // mids: (1.02 − 1.00) / ((0.995 + 1.025) / 2) × 10 000 ≈ 198 bps gross. Fees for the Gate and
    // MEXC pair take 15 bps off.
    const double gross = (1.02 - 1.00) / ((0.995 + 1.025) / 2) * 10000;
    EXPECT_DOUBLE_EQ(listing.edge->gross_bps, gross);
    EXPECT_DOUBLE_EQ(listing.edge->net_bps, gross - 15);
    EXPECT_EQ(listing.edge->note, std::nullopt);

    // Gate withdrawals closed: the Gate buy is still the best pair, now blocked.
    lists.currency(GateCurrency{"E", {}, std::nullopt, false, true});
    listing = lists.only();
    EXPECT_EQ(listing.edge->buy, Exchange::Gate);
    EXPECT_EQ(listing.edge->note, "Gate withdrawals closed");
    EXPECT_FALSE(listing.edge->is_open());

    // Selling into Gate with deposits closed.
    Lists reverse;
    reverse.gate("R", now - day).mexc("R", now - day);
    reverse.sources.gate_tickers["R"] = quote(20'000, 1.02, 1.03);
    reverse.sources.mexc_tickers["R"] = quote(20'000, 0.99, 1.00);
    reverse.currency(GateCurrency{"R", {}, std::nullopt, true, false});
    listing = reverse.only();
    EXPECT_EQ(listing.edge->buy, Exchange::Mexc);
    EXPECT_EQ(listing.edge->note, "Gate deposits closed");

    // One qualifying venue: no edge. Equal nets: the pair found first wins.
    Lists single;
    single.gate("S", now - day);
    single.sources.gate_tickers["S"] = quote(20'000, 1, 1.01);
    // A zero bid leaves Bybit out, so only Gate qualifies and there is no edge.
    single.sources.bybit_tickers["S"] = quote(20'000, 0, 1.01);
    EXPECT_FALSE(single.only().edge);

    Lists tie;
    tie.gate("T", now - day);
    // With every price at 1, the gross is 0 for any pair, so the net is minus the fees: 20 bps for
    // Gate to Bybit.
    tie.sources.gate_tickers["T"] = quote(20'000, 1, 1);
    tie.sources.bybit_tickers["T"] = quote(20'000, 1, 1);
    tie.sources.okx_tickers["T"] = quote(20'000, 1, 1);
    listing = tie.only();
    EXPECT_EQ(listing.edge->buy, Exchange::Gate);
    EXPECT_EQ(listing.edge->sell, Exchange::Bybit);
    EXPECT_DOUBLE_EQ(listing.edge->net_bps, -20);
}

TEST(ScannerAssess, MarketCapHoldersAndName) {
    struct Case {
        std::optional<std::string> alpha_cap, gate_cap, holders;
        std::optional<double> mcap;
        std::optional<std::uint64_t> holder_count;
    };
    // A missing or unparsable Alpha cap ("abc") falls back to Gate's, which may use an exponent
    // ("7e6"). An Alpha "0" gives no cap at all, even when Gate has one. Holders accept a leading
    // + and values up to 2^64 − 1; a minus sign, commas and 2^64 give none.
    const Case cases[] = {
        {"0", "50000000", "+12000", std::nullopt, 12'000},
        {"abc", "50000000", "-5", 50'000'000.0, std::nullopt},
        {std::nullopt, "7e6", "12,000", 7'000'000.0, std::nullopt},
        {"inf", "-3", "18446744073709551616", std::nullopt, std::nullopt},
        {"2.5e8", std::nullopt, "18446744073709551615", 2.5e8, 18'446'744'073'709'551'615ull},
    };
    for (const auto& c : cases) {
        Lists lists;
        lists.mexc("M", now - day);
        // The lower-case key m still attaches to base M, as on_alpha shows.
        lists.alpha(AlphaToken{"m", "Alpha Name", c.alpha_cap, c.holders});
        lists.currency(GateCurrency{"M", {}, c.gate_cap, false, false});
        const NewListing listing = lists.only();
        EXPECT_EQ(listing.mcap, c.mcap) << c.alpha_cap.value_or("-");
        EXPECT_EQ(listing.holders, c.holder_count) << c.holders.value_or("-");
        EXPECT_EQ(listing.name, "Alpha Name");  // MEXC gave no name
        EXPECT_TRUE(listing.on_alpha);
    }
}

TEST(ScannerAssess, SignalTableAndScore) {
    Lists lists;
    lists.gate("S", now - day).mexc("S", now - day);
    lists.sources.binance_futures = {"S"};
    lists.alpha(AlphaToken{"S", "S", "150000000", "12345"});
    lists.sources.gate_tickers["S"] = quote(600'000, 1.0, 1.0015, 153.4);
    lists.sources.mexc_tickers["S"] = quote(400'000, 1.0, 1.0);
    lists.sources.bybit_tickers["S"] = Ticker{};
    lists.sources.okx_tickers["S"] = Ticker{};
    const NewListing listing = lists.only();
    EXPECT_EQ(texts(listing), (std::vector<std::string>{"+Binance futures", "+Binance Alpha", "+on Bybit + OKX",
                                                        "+Gate + MEXC", "+vol $1.0M", "+mcap $150.0M", "+12k holders",
                                                        "+tight spread 15 bps (0.15 %)", "-pumped +153 %"}));
    EXPECT_EQ(listing.score, 2 + 1 + 2 + 1 + 2 + 2 + 1 + 1 - 1);

    // The inclusive thresholds, one at a time.
    struct Case {
        double volume;
        std::optional<double> mcap;
        double change;
        double spread_bps;
        std::vector<std::string> signals;
    };
    // Each row sits on a threshold or just below it. Volume of 250k or more is good, and under 50k
    // is thin. A cap under 2M is tiny (printed rounded, as $2.0M), and 10M or more is good. A move
    // of 100 % or more is a pump, and -50 % or less a dump. A spread of 20 bps or less is tight,
    // and 100 or more is wide.
    const Case cases[] = {
        {250'000, 2'000'000, -50, 100, {"+vol $250k", "-dumped -50 %", "-wide spread 100 bps (1.00 %)"}},
        {249'999, 1'999'999, -49.9, 20, {"+tight spread 20 bps (0.20 %)", "-tiny mcap $2.0M"}},
        {50'000, 10'000'000, 100, 99.9, {"+mcap $10.0M", "-pumped +100 %"}},
        {49'999, 5'000'000, 0, 50, {"-thin: $50k vol"}},
    };
    for (const auto& c : cases) {
        Lists one;
        one.gate("C", now - day);
        // A spread of s bps as ask - bid = 1 around a mid of 10000 / s.
        const double mid = 10000 / c.spread_bps;
        one.sources.gate_tickers["C"] = quote(c.volume, mid - 0.5, mid + 0.5, c.change);
        // An empty cap string gives no cap, so no cap signal appears.
        one.currency(GateCurrency{"C", {}, c.mcap ? base::format_fixed(*c.mcap, 0) : "", false, false});
        const NewListing listing = one.only();
        ASSERT_TRUE(listing.spread_bps);
        EXPECT_NEAR(*listing.spread_bps, c.spread_bps, 1e-6);
        std::vector<std::string> got = texts(listing);
        EXPECT_EQ(got, c.signals) << c.volume;
    }
}

TEST(ScannerAssess, SortedByScoreThenVolumeWithNonFiniteVolumesLast) {
    Lists lists;
    // Scores sort descending, then volume descending within a score. An infinite volume sorts
    // after every finite one, so in the second list C (3M) comes before B (2M), and A, whose two
    // largest finite volumes add up to infinity, comes last.
    lists.gate("LOWVOL", now - day).gate("HIGHVOL", now - day).gate("HUGE", now - day).gate("HIGHSCORE", now - day);
    lists.sources.gate_tickers["LOWVOL"] = quote(100'000, 1, 2);
    lists.sources.gate_tickers["HIGHVOL"] = quote(200'000, 1, 2);
    // Two finite volumes whose sum overflows to infinity: ordered as the lowest volume.
    lists.sources.gate_tickers["HUGE"] = quote(1.5e308, 1, 2);
    lists.sources.okx_tickers["HUGE"] = quote(1.5e308, 1, 2);
    lists.sources.binance_futures = {"HIGHSCORE"};
    lists.alpha(AlphaToken{"HIGHSCORE", "High", std::nullopt, std::nullopt});
    lists.sources.gate_tickers["HIGHSCORE"] = quote(300'000, 1, 2);  // 2 + 1 + 1
    const auto listings = lists.build();
    ASSERT_EQ(listings.size(), 4u);
    EXPECT_EQ(listings[0].base, "HIGHSCORE");
    EXPECT_EQ(listings[1].base, "HUGE");  // score 3 (OKX + volume)
    EXPECT_EQ(listings[2].base, "HIGHVOL");
    EXPECT_EQ(listings[3].base, "LOWVOL");
    EXPECT_TRUE(std::isinf(listings[1].volume));

    Lists same_score;
    same_score.gate("A", now - day).gate("B", now - day).gate("C", now - day);
    same_score.sources.gate_tickers["A"] = quote(std::numeric_limits<double>::max(), 1, 2);
    same_score.sources.okx_tickers["A"] = quote(std::numeric_limits<double>::max(), 1, 2);
    same_score.sources.okx_tickers["B"] = quote(2'000'000, 1, 2);
    same_score.sources.okx_tickers["C"] = quote(3'000'000, 1, 2);
    const auto sorted = same_score.build();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].score, sorted[2].score);
    EXPECT_EQ(sorted[0].base, "C");
    EXPECT_EQ(sorted[1].base, "B");
    EXPECT_EQ(sorted[2].base, "A");
}

TEST(ScannerAssess, ExtremeListingTimesDoNotOverflow) {
    Lists lists;
    // The minimum start is outside the window and dropped without the age overflowing. For the
    // maximum, (max − now) / 86 400 rounds down to 106 751 991 147 624 days, and no calendar date
    // can be formed, so the date is empty.
    lists.gate("PAST", std::numeric_limits<std::int64_t>::min()).gate("FUTURE", std::numeric_limits<std::int64_t>::max());
    const auto listings = lists.build();
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].base, "FUTURE");
    EXPECT_EQ(listings[0].when, "in 106751991147624 d");
    EXPECT_EQ(listings[0].date, "");  // no calendar date that far ahead
}

}  // namespace
}  // namespace veltrano_core::scanner
