/*
 * Exercises the market engine, which takes per-venue quotes and connection changes and derives
 * several results from them: a consensus mid, buy/sell routes with gross and net edges, lead-lag
 * delays from matched price moves, freshness and listing states, and a newest-first event log.
 * Tests feed events through on_event, on_quote or on_feed_status. They then read summary,
 * snapshot, routes or venue_state at an explicit instant. Only connection stamps come from the
 * clock itself. Snapshot venue views are indexed in this order: Binance 0, Bybit 1, MEXC 2, Gate
 * 3, OKX 4, Jupiter 5.
 */
#include "veltrano-core/src/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace ve = veltrano_core::engine;
namespace vm = veltrano_core::model;

using std::chrono::milliseconds;
using vm::ConnState;
using vm::Venue;

namespace {

// Used both as unpriceable quote values and to probe the total order used for sorting.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// An engine on a hand-moved clock; instants are written as milliseconds after the start.
class EngineTest : public ::testing::Test {
protected:
    // The clock is declared before the engine because the engine is built from it, and t0 is read
    // before any time passes. The six-second argument shows up later as Jupiter's default poll_ms.
    base::ManualClock clock;
    base::SteadyInstant t0 = clock.steady_now();
    ve::Engine engine{ve::EngineConfig::standard(std::chrono::seconds(6)), clock};

    base::SteadyInstant at(std::int64_t ms) const { return t0 + milliseconds(ms); }

    void connect(Venue venue) { engine.on_feed_status(venue, ConnState::Connected); }
    void connect_all() {
        for (Venue venue : vm::all_venues) connect(venue);
    }
    // Wraps the quote in a MarketEvent, so it takes the same on_event path as live data. The
    // optional network value feeds the per-venue delay window.
    void quote(Venue venue, double bid, double ask, std::int64_t ms, std::optional<double> network = std::nullopt) {
        engine.on_event(vm::MarketEvent(vm::MarketEvent::Quote{vm::Quote{network, at(ms), bid, ask, venue},
                                                               vm::make_symbol("SOL")}));
    }
    // A quote whose mid is the given value, with a spread of 0.02.
    void quote_mid(Venue venue, double mid, std::int64_t ms) { quote(venue, mid - 0.01, mid + 0.01, ms); }

    // Event texts, newest first, because the log keeps its latest line at the front.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& event : engine.events()) out.push_back(event.text);
        return out;
    }
    std::size_t count_text(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& event : engine.events()) n += event.text == text;
        return n;
    }
};

}  // namespace

// median sorts by total_order_key and returns the element at index n/2, which is the upper middle
// for even counts. For example, {10,20,30,40} gives 30. An empty input gives no value.
TEST(EngineMedianTest, UpperMiddleUnderTheTotalOrder) {
    EXPECT_FALSE(ve::median(std::vector<double>{}));
    EXPECT_EQ(*ve::median(std::vector<double>{10, 20, 30, 40}), 30);
    EXPECT_EQ(*ve::median(std::vector<double>{40, 10, 30}), 30);
    EXPECT_EQ(*ve::median(std::vector<double>{-5}), -5);
    // NaN sorts above +inf and -NaN below -inf; -0 below +0.
    EXPECT_EQ(*ve::median(std::vector<double>{nan_value, 1, 2}), 2);
    EXPECT_EQ(*ve::median(std::vector<double>{-nan_value, 1, 2}), 1);
    EXPECT_LT(ve::total_order_key(-0.0), ve::total_order_key(0.0));
    EXPECT_LT(ve::total_order_key(-inf_value), ve::total_order_key(-1e308));
    EXPECT_LT(ve::total_order_key(inf_value), ve::total_order_key(nan_value));
    EXPECT_LT(ve::total_order_key(-nan_value), ve::total_order_key(-inf_value));
    EXPECT_LT(ve::total_order_key(-2.0), ve::total_order_key(-1.0));
}

// A single fresh venue is counted, but it yields no consensus mid and no routes. The next test
// shows that two venues are already enough.
TEST_F(EngineTest, OneFreshVenueHasNoConsensusAndNoRoutes) {
    connect(Venue::Binance);
    quote(Venue::Binance, 99, 101, 0);
    const auto summary = engine.summary(at(10));
    EXPECT_FALSE(summary.mid);
    EXPECT_FALSE(summary.best_gross_bps);
    EXPECT_EQ(summary.venues_fresh, 1u);
    EXPECT_TRUE(engine.snapshot(at(10)).routes.empty());
}

// Unlike ve::median, the consensus mid averages the two middle values when the count is even. For
// example, {110,100,102,101} sorts to 100,101,102,110 and gives (101+102)/2 = 101.5.
TEST_F(EngineTest, ConsensusMidAveragesTheMiddleOnlyForEvenCounts) {
    struct Case {
        std::vector<double> mids;
        double expected;
    };
    const std::vector<Case> cases = {
        {{100, 101}, 100.5}, {{105, 100, 101}, 101}, {{110, 100, 102, 101}, 101.5}, {{1, 2, 3, 4, 5, 6}, 3.5}};
    for (const auto& c : cases) {
        // Each case uses its own engine on the shared clock, and its venues are taken in
        // all_venues order.
        ve::Engine e(ve::EngineConfig::standard(std::chrono::seconds(6)), clock);
        for (std::size_t i = 0; i < c.mids.size(); ++i) {
            e.on_feed_status(vm::all_venues[i], ConnState::Connected);
            e.on_quote(vm::Quote{std::nullopt, at(0), c.mids[i] - 0.5, c.mids[i] + 0.5, vm::all_venues[i]});
        }
        EXPECT_DOUBLE_EQ(*e.consensus_mid(at(1)), c.expected);
        EXPECT_EQ(e.summary(at(1)).venues_fresh, c.mids.size());
    }
}

TEST_F(EngineTest, NetworkDelayIsTheUpperMiddleAndKeepsTwoHundred) {
    connect(Venue::Bybit);
    // Sorted delays 10,20,30,40 have 30 as their upper middle.
    for (double ms : {10.0, 20.0, 30.0, 40.0}) quote(Venue::Bybit, 99, 101, 0, ms);
    EXPECT_EQ(engine.snapshot(at(0)).venues[1].network_ms, 30.0);
    // The window keeps the newest 200 values. After 1000..1299 arrive, 1100..1299 remain, so the
    // front is 1100.
    for (int i = 0; i < 300; ++i) quote(Venue::Bybit, 99, 101, 0, 1000.0 + i);
    EXPECT_EQ(engine.venue_state(Venue::Bybit).network.size(), 200u);
    EXPECT_EQ(engine.venue_state(Venue::Bybit).network.front(), 1100.0);
    // Binance never reported a network delay, so its view has none.
    EXPECT_FALSE(engine.snapshot(at(0)).venues[0].network_ms);
}

// Gross edge is (sell bid − buy ask) / consensus mid × 10000. The mids are 99.95 and 100.35, so
// the consensus is 100.15. Buying MEXC at 100.0 and selling Gate at 100.3 gives 0.3/100.15 =
// 29.955067 bps. Net subtracts both taker fees: 29.955067 − 5 − 10 = 14.955067.
TEST_F(EngineTest, RouteEdgesSpreadAndOpportunityLine) {
    connect(Venue::Mexc);
    connect(Venue::Gate);
    quote(Venue::Mexc, 99.9, 100.0, 0);
    quote(Venue::Gate, 100.3, 100.4, 10);
    const auto snapshot = engine.snapshot(at(20));
    ASSERT_EQ(snapshot.routes.size(), 2u);
    const auto& best = snapshot.routes[0];
    EXPECT_EQ(best.buy, Venue::Mexc);
    EXPECT_EQ(best.sell, Venue::Gate);
    EXPECT_NEAR(best.gross_bps, 29.955067, 1e-6);
    EXPECT_NEAR(best.net_bps, 14.955067, 1e-6);
    EXPECT_EQ(best.best_gross_bps, best.gross_bps);
    EXPECT_EQ(snapshot.routes[1].buy, Venue::Gate);
    // The reverse route buys Gate at 100.4 and sells MEXC at 99.9, which gives −0.5/100.15 =
    // −49.925112 bps.
    EXPECT_NEAR(snapshot.routes[1].gross_bps, -49.925112, 1e-6);
    // Spread is divided by the venue's own mid: 0.1/99.95 = 10.005003 bps.
    EXPECT_NEAR(*snapshot.venues[2].spread_bps, 10.005003, 1e-6);
    EXPECT_EQ(snapshot.venues[2].taker_fee_bps, 5);
    EXPECT_EQ(snapshot.venues[3].taker_fee_bps, 10);
    EXPECT_NEAR(*engine.summary(at(20)).best_gross_bps, 29.955067, 1e-6);
    ASSERT_FALSE(snapshot.events.empty());
    EXPECT_EQ(snapshot.events.front().text,
              "Buy MEXC / sell Gate: +29.96 bps (+0.2996 %) gross, +14.96 bps (+0.1496 %) net");
    EXPECT_EQ(snapshot.events.front().kind, vm::EventKind::Opportunity);
}

// An opening is announced once. Staleness hides the route but does not count as a close; only a
// closed edge lets the same line appear again.
TEST_F(EngineTest, OpportunityIsAnnouncedOncePerOpening) {
    const std::string line = "Buy MEXC / sell Gate: +29.96 bps (+0.2996 %) gross, +14.96 bps (+0.1496 %) net";
    connect(Venue::Mexc);
    connect(Venue::Gate);
    quote(Venue::Mexc, 99.9, 100.0, 0);
    quote(Venue::Gate, 100.3, 100.4, 0);
    quote(Venue::Gate, 100.3, 100.4, 1000);
    EXPECT_EQ(count_text(line), 1u);
    // Gate goes stale (no route for the pair), then quotes again with the same edge: still one line.
    quote(Venue::Mexc, 99.9, 100.0, 6000);
    quote(Venue::Gate, 100.3, 100.4, 6500);
    EXPECT_EQ(count_text(line), 1u);
    // The edge closes, then opens again: a second line.
    quote(Venue::Gate, 100.0, 100.1, 7000);
    quote(Venue::Gate, 100.3, 100.4, 7100);
    EXPECT_EQ(count_text(line), 2u);
}

// Jupiter, Gate and OKX are connected but have not quoted, so only the three quoting exchanges
// form routes: 3 × 2 = 6 ordered pairs.
TEST_F(EngineTest, RoutesSortByGrossEdgeAndKeepGenerationOrderOnTies) {
    connect_all();
    // Same prices everywhere except Jupiter: every exchange pair has the same edge.
    for (Venue venue : {Venue::Binance, Venue::Bybit, Venue::Mexc}) quote(venue, 100, 100.1, 0);
    const auto routes = engine.routes(at(1));
    ASSERT_EQ(routes.size(), 6u);
    // With equal edges, routes keep generation order: buy venue in all_venues order, then sell
    // venue in the same order.
    const std::pair<Venue, Venue> order[] = {{Venue::Binance, Venue::Bybit}, {Venue::Binance, Venue::Mexc},
                                             {Venue::Bybit, Venue::Binance}, {Venue::Bybit, Venue::Mexc},
                                             {Venue::Mexc, Venue::Binance},  {Venue::Mexc, Venue::Bybit}};
    for (std::size_t i = 0; i < routes.size(); ++i) {
        EXPECT_EQ(routes[i].buy, order[i].first);
        EXPECT_EQ(routes[i].sell, order[i].second);
    }
    // Five priced venues give 5 × 4 = 20 routes. Jupiter's 99.8 ask against OKX's 100.2 bid is the
    // widest edge.
    quote(Venue::Okx, 100.2, 100.3, 2);
    quote(Venue::Jupiter, 99.7, 99.8, 2);
    const auto all = engine.routes(at(3));
    ASSERT_EQ(all.size(), 20u);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].gross_bps, all[i].gross_bps);
    EXPECT_EQ(all[0].buy, Venue::Jupiter);
    EXPECT_EQ(all[0].sell, Venue::Okx);
}

// best_gross keeps the highest edge seen for a pair. A later, smaller edge leaves it unchanged.
TEST_F(EngineTest, BestEdgeOnlyGrowsAndIsNeverShownBelowTheCurrentEdge) {
    connect(Venue::Binance);
    connect(Venue::Okx);
    quote(Venue::Binance, 100, 100.1, 0);
    quote(Venue::Okx, 100.5, 100.6, 0);
    const double first = engine.best_gross(Venue::Binance, Venue::Okx);
    quote(Venue::Okx, 100.2, 100.3, 100);
    EXPECT_EQ(engine.best_gross(Venue::Binance, Venue::Okx), first);
    auto routes = engine.snapshot(at(100)).routes;
    EXPECT_EQ(routes[0].best_gross_bps, first);
    EXPECT_LT(routes[0].gross_bps, first);
    // OKX disconnects and reconnects; Binance quotes a better price while OKX is away, so the pair's edge rises
    // without a route update that saw both venues fresh.
    engine.on_feed_status(Venue::Okx, ConnState::Disconnected);
    quote(Venue::Binance, 99.0, 99.1, 200);
    connect(Venue::Okx);
    routes = engine.snapshot(at(300)).routes;
    // OKX's earlier quote is only 200 ms old at 300 and still counts after reconnecting, so both
    // directions appear.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].buy, Venue::Binance);
    EXPECT_GT(routes[0].gross_bps, first);
    EXPECT_EQ(routes[0].best_gross_bps, routes[0].gross_bps);
    for (const auto& route : routes) EXPECT_GE(route.best_gross_bps, route.gross_bps);
}

TEST_F(EngineTest, UnpriceableQuotesAreIgnored) {
    connect(Venue::Binance);
    connect(Venue::Bybit);
    quote(Venue::Binance, 100, 100.2, 0);
    quote(Venue::Bybit, 100, 100.2, 0);
    const auto before = engine.snapshot(at(5));
    // Every pair has a non-finite or non-positive side, including the subnormal case with a
    // negative ask.
    const std::pair<double, double> bad[] = {{nan_value, 100},   {100, nan_value}, {inf_value, 100},
                                             {100, inf_value},   {0, 100},         {100, 0},
                                             {-1, 100},          {0, 0},           {-inf_value, 1},
                                             {1e-320, -1e-320}};
    for (const auto& [bid, ask] : bad) quote(Venue::Bybit, bid, ask, 1);
    const auto after = engine.snapshot(at(5));
    // Rejected quotes change nothing in the snapshot. They also do not count toward the message
    // rate, which stays at the one good Bybit quote.
    EXPECT_EQ(before, after);
    EXPECT_EQ(engine.venue_state(Venue::Bybit).msgs_cur, 1u);
    // Both accepted mids are 100.1, so their average is 100.1.
    EXPECT_DOUBLE_EQ(*engine.summary(at(5)).mid, 100.1);
    // A venue whose only quotes are unpriceable never gets a quote.
    connect(Venue::Gate);
    quote(Venue::Gate, nan_value, nan_value, 1);
    EXPECT_FALSE(engine.venue_state(Venue::Gate).last);
}

// Values near the double limits can drive the edge arithmetic to infinity or zero. The descending
// order is therefore checked through total_order_key rather than with plain comparison.
TEST_F(EngineTest, ExtremeButFiniteQuotesDoNotBreakTheOrder) {
    connect_all();
    quote(Venue::Binance, 1e-300, 2e-300, 0);
    quote(Venue::Bybit, 1e300, 1.7e308, 0);
    quote(Venue::Mexc, 5e-324, 5e-324, 0);
    quote(Venue::Gate, 100, 100.1, 0);
    quote(Venue::Okx, 1.7e308, 1.7e308, 0);
    const auto snapshot = engine.snapshot(at(1));
    EXPECT_EQ(snapshot.routes.size(), 20u);
    for (std::size_t i = 1; i < snapshot.routes.size(); ++i) {
        EXPECT_GE(ve::total_order_key(snapshot.routes[i - 1].gross_bps),
                  ve::total_order_key(snapshot.routes[i].gross_bps));
    }
    (void)engine.summary(at(1));
    engine.tick(at(2));
}

// The Binance-OKX cell is positive when Binance moves first and negative when OKX does. The
// snapshot instead names the leader and reports a positive delay.
TEST_F(EngineTest, LeadLagSamplesFromMatchedMoves) {
    struct Case {
        Venue first;
        Venue second;
        std::int64_t delay_ms;
        double sample;  // in the Binance-OKX cell
    };
    const Case cases[] = {{Venue::Binance, Venue::Okx, 300, 300.0}, {Venue::Okx, Venue::Binance, 200, -200.0}};
    for (const auto& c : cases) {
        ve::Engine e(ve::EngineConfig::standard(std::chrono::seconds(6)), clock);
        // These engines never receive a feed status, so moves and lag samples do not depend on a
        // connection. The first quote at −100 only sets each venue's reference mid.
        e.on_quote(vm::Quote{std::nullopt, at(-100), 99.99, 100.01, c.first});
        e.on_quote(vm::Quote{std::nullopt, at(-100), 99.99, 100.01, c.second});
        // The first venue's mid moves 4 bps up, the second's 5 bps up after the delay.
        e.on_quote(vm::Quote{std::nullopt, at(0), 100.03, 100.05, c.first});
        e.on_quote(vm::Quote{std::nullopt, at(c.delay_ms), 100.04, 100.06, c.second});
        const auto& cell = e.lag_samples(Venue::Binance, Venue::Okx);
        ASSERT_EQ(cell.size(), 1u);
        EXPECT_DOUBLE_EQ(cell.front(), c.sample);
        const auto snapshot = e.snapshot(at(c.delay_ms));
        ASSERT_EQ(snapshot.lead_lag.size(), 1u);
        EXPECT_EQ(snapshot.lead_lag[0].leader, c.first);
        EXPECT_EQ(snapshot.lead_lag[0].follower, c.second);
        EXPECT_DOUBLE_EQ(snapshot.lead_lag[0].median_delay_ms, static_cast<double>(c.delay_ms));
        EXPECT_EQ(snapshot.lead_lag[0].moves_matched, 1u);
        // One matched move is not enough to be reliable, so neither venue gets a lag_ms value.
        EXPECT_FALSE(snapshot.lead_lag[0].reliable);
        EXPECT_EQ(snapshot.moves_measured, 1u);
        EXPECT_FALSE(snapshot.venues[0].lag_ms);
        EXPECT_FALSE(snapshot.venues[4].lag_ms);
    }
}

TEST_F(EngineTest, ReliableLagFeedsBothVenuesAndPairsSortByDelay) {
    // Binance leads OKX by 100..500 ms five times (up, then down), Bybit leads MEXC by 50 ms once.
    double mid = 100;
    std::int64_t t = 0;
    quote_mid(Venue::Binance, mid, t);
    quote_mid(Venue::Okx, mid, t);
    // Each step is 10 bps, alternating up and down. Steps are 3000 ms apart, past the 2000 ms
    // window, so each Binance move can match only the OKX move that follows it.
    for (int i = 0; i < 5; ++i) {
        t += 3000;  // older moves have left the window
        mid *= (i % 2 == 0) ? 1.001 : 0.999;
        quote_mid(Venue::Binance, mid, t);
        quote_mid(Venue::Okx, mid, t + 100 * (i + 1));
    }
    quote_mid(Venue::Bybit, 100, t + 5000);
    quote_mid(Venue::Mexc, 100, t + 5000);
    quote_mid(Venue::Bybit, 101, t + 6000);
    quote_mid(Venue::Mexc, 101, t + 6050);
    const auto& cell = engine.lag_samples(Venue::Binance, Venue::Okx);
    // The five delays are 100..500, and their median is 300.
    EXPECT_EQ(std::vector<double>(cell.begin(), cell.end()), (std::vector<double>{100, 200, 300, 400, 500}));
    const auto snapshot = engine.snapshot(at(t + 7000));
    ASSERT_EQ(snapshot.lead_lag.size(), 2u);
    EXPECT_EQ(snapshot.lead_lag[0].leader, Venue::Binance);
    EXPECT_EQ(snapshot.lead_lag[0].follower, Venue::Okx);
    // The reliable 300 ms pair is listed before the unreliable 50 ms pair.
    EXPECT_EQ(snapshot.lead_lag[0].median_delay_ms, 300);
    EXPECT_TRUE(snapshot.lead_lag[0].reliable);
    EXPECT_EQ(snapshot.lead_lag[1].leader, Venue::Bybit);
    EXPECT_EQ(snapshot.lead_lag[1].median_delay_ms, 50);
    EXPECT_FALSE(snapshot.lead_lag[1].reliable);
    // moves_measured counts matched samples, 5 + 1 = 6, not the twelve individual moves.
    EXPECT_EQ(snapshot.moves_measured, 6u);
    EXPECT_EQ(snapshot.venues[0].lag_ms, -300.0);  // Binance leads
    EXPECT_EQ(snapshot.venues[4].lag_ms, 300.0);   // OKX trails
    // Only reliable pairs set a venue's lag_ms. Bybit's single match gives it none.
    EXPECT_FALSE(snapshot.venues[1].lag_ms);
}

TEST_F(EngineTest, MoveDetectionRules) {
    // A move older than the window is dropped before matching.
    quote_mid(Venue::Binance, 100, 0);
    quote_mid(Venue::Okx, 100, 0);
    quote_mid(Venue::Binance, 100.05, 0);
    // The Binance move at 0 is 2001 ms older than the OKX move, so it is dropped first. OKX's move
    // is kept unmatched.
    quote_mid(Venue::Okx, 100.05, 2001);
    EXPECT_TRUE(engine.lag_samples(Venue::Binance, Venue::Okx).empty());
    ASSERT_EQ(engine.moves().size(), 1u);
    EXPECT_EQ(engine.moves()[0].venue, Venue::Okx);
    // Exactly the window's length still matches.
    quote_mid(Venue::Bybit, 100, 2001);
    // This move comes exactly 2000 ms after OKX's and still matches. OKX led, so the Bybit-OKX
    // sample is −2000.
    quote_mid(Venue::Bybit, 100.1, 4001);
    EXPECT_EQ(engine.lag_samples(Venue::Bybit, Venue::Okx).size(), 1u);
    EXPECT_EQ(engine.lag_samples(Venue::Bybit, Venue::Okx).front(), -2000.0);
}

// A second move in the same direction within 2 s is not recorded but still moves the reference.
// The next 4 bps drop is then measured from 100.08.
TEST_F(EngineTest, SecondMoveInTheSameDirectionResetsTheReferenceOnly) {
    quote_mid(Venue::Binance, 100, 0);
    quote_mid(Venue::Binance, 100.04, 100);  // a move up
    quote_mid(Venue::Binance, 100.08, 200);  // a second move up within 2 s: not recorded
    EXPECT_EQ(engine.moves().size(), 1u);
    EXPECT_EQ(engine.venue_state(Venue::Binance).ref_mid, 100.08);
    quote_mid(Venue::Binance, 100.04, 300);  // down from the new reference: recorded
    EXPECT_EQ(engine.moves().size(), 2u);
}

// Drift is measured from the kept reference, not from the last quote. The move threshold therefore
// lies between 2.9 and 3.1 bps from 100.
TEST_F(EngineTest, SmallDriftsAccumulateUntilTheThreshold) {
    quote_mid(Venue::Gate, 100, 0);
    quote_mid(Venue::Gate, 100.029, 10);  // 2.9 bps: no move
    EXPECT_TRUE(engine.moves().empty());
    EXPECT_EQ(engine.venue_state(Venue::Gate).ref_mid, 100.0);
    quote_mid(Venue::Gate, 100.031, 20);  // 3.1 bps from the kept reference
    ASSERT_EQ(engine.moves().size(), 1u);
    EXPECT_TRUE(engine.moves()[0].up);
}

// Jupiter's 10% jump sets no reference and records no move. Only Binance's move is recorded, so
// Jupiter never gets a lag cell or a lag_ms value.
TEST_F(EngineTest, JupiterNeverMoves) {
    connect_all();
    quote_mid(Venue::Jupiter, 100, 0);
    quote_mid(Venue::Jupiter, 110, 100);
    quote_mid(Venue::Binance, 100, 0);
    quote_mid(Venue::Binance, 110, 150);
    EXPECT_EQ(engine.moves().size(), 1u);
    EXPECT_FALSE(engine.venue_state(Venue::Jupiter).ref_mid);
    EXPECT_TRUE(engine.lag_samples(Venue::Binance, Venue::Jupiter).empty());
    EXPECT_FALSE(engine.snapshot(at(200)).venues[5].lag_ms);
}

// The cell keeps the newest 50 samples. The delays are i = 0..59, including the zero-delay match,
// so 60 samples arrive and 10..59 remain.
TEST_F(EngineTest, LagCellsKeepTheConfiguredNumberOfSamples) {
    double mid = 100;
    quote_mid(Venue::Binance, mid, 0);
    quote_mid(Venue::Bybit, mid, 0);
    for (int i = 0; i < 60; ++i) {
        mid *= (i % 2 == 0) ? 1.001 : 0.999;
        quote_mid(Venue::Binance, mid, 3000 * (i + 1));
        quote_mid(Venue::Bybit, mid, 3000 * (i + 1) + i);
    }
    const auto& cell = engine.lag_samples(Venue::Binance, Venue::Bybit);
    EXPECT_EQ(cell.size(), 50u);
    EXPECT_EQ(cell.front(), 10.0);
    EXPECT_EQ(cell.back(), 59.0);
}

// MEXC has been connected since t0 with no quotes, so it turns not-listed at 15000 ms. Gate quoted
// once before disconnecting and is never flagged.
TEST_F(EngineTest, NotListedAfterFifteenSecondsConnectedWithoutQuotes) {
    connect(Venue::Mexc);
    connect(Venue::Gate);
    quote(Venue::Gate, 1, 1.1, 0);
    engine.on_feed_status(Venue::Gate, ConnState::Disconnected);
    struct Case {
        std::int64_t ms;
        bool mexc_not_listed;
    };
    for (const Case c : {Case{14'999, false}, Case{15'000, true}, Case{60'000, true}}) {
        EXPECT_EQ(engine.is_not_listed(Venue::Mexc, at(c.ms)), c.mexc_not_listed);
        EXPECT_FALSE(engine.is_not_listed(Venue::Gate, at(c.ms)));
        // venues_listing is six minus the venues that are not listed.
        EXPECT_EQ(engine.summary(at(c.ms)).venues_listing, c.mexc_not_listed ? 5u : 6u);
        EXPECT_EQ(engine.snapshot(at(c.ms)).venues[2].not_listed, c.mexc_not_listed);
    }
    // set_unlisted forces the flag immediately, even at 0 ms.
    engine.set_unlisted(Venue::Jupiter, true);
    EXPECT_EQ(engine.summary(at(0)).venues_listing, 5u);
    EXPECT_TRUE(engine.snapshot(at(0)).venues[5].not_listed);
}

TEST_F(EngineTest, FreshnessLimitsAndLateLines) {
    connect(Venue::Binance);
    connect(Venue::Jupiter);
    engine.set_jupiter_poll(milliseconds(2400));
    quote(Venue::Binance, 100, 100.1, 0);
    quote(Venue::Jupiter, 100, 100.1, 0);
    struct Case {
        std::int64_t ms;
        bool binance_fresh;
        bool jupiter_fresh;
    };
    // With a 2400 ms poll, Jupiter stays fresh until 6000 ms, while exchanges go stale at exactly
    // 5000 ms.
    for (const Case c : {Case{4999, true, true}, Case{5000, false, true}, Case{5999, false, true},
                         Case{6000, false, false}}) {
        EXPECT_EQ(engine.is_fresh(Venue::Binance, at(c.ms)), c.binance_fresh) << c.ms;
        EXPECT_EQ(engine.is_fresh(Venue::Jupiter, at(c.ms)), c.jupiter_fresh) << c.ms;
    }
    engine.tick(at(4999));
    EXPECT_EQ(texts().front(), "Jupiter connected");
    engine.tick(at(5000));
    EXPECT_EQ(texts().front(), "Binance is late: no quote for 5.0s");
    EXPECT_EQ(engine.events().front().kind, vm::EventKind::Stale);
    // A further tick while still stale adds no second late line.
    engine.tick(at(5050));
    EXPECT_EQ(count_text("Binance is late: no quote for 5.0s"), 1u);
    engine.tick(at(6000));
    EXPECT_EQ(texts().front(), "Jupiter is late: no quote for 6.0s");
    // The quote alone does not log; the recovery line appears on the next tick.
    quote(Venue::Binance, 100, 100.1, 6100);
    engine.tick(at(6100));
    EXPECT_EQ(texts().front(), "Binance quoting again");
    // The stale snapshot still shows the last prices, without a median comparison.
    const auto view = engine.snapshot(at(7000)).venues[5];
    EXPECT_TRUE(view.stale);
    EXPECT_EQ(view.bid, 100.0);
    EXPECT_EQ(view.age_ms, 7000u);
    EXPECT_FALSE(view.vs_median_bps);
    EXPECT_EQ(view.poll_ms, 2400u);
    // A quote stamped after `now` counts as age zero.
    EXPECT_EQ(engine.snapshot(at(6000)).venues[0].age_ms, 0u);
}

TEST_F(EngineTest, ConnectionLines) {
    connect(Venue::Okx);
    // A repeated Connected status adds no second line.
    connect(Venue::Okx);
    EXPECT_EQ(count_text("OKX connected"), 1u);
    quote(Venue::Okx, 100, 100.1, 0);
    engine.tick(at(10));
    engine.on_feed_status(Venue::Okx, ConnState::Disconnected);
    EXPECT_EQ(texts().front(), "OKX disconnected, reconnecting");
    EXPECT_EQ(engine.events().front().kind, vm::EventKind::Connection);
    // Right after the disconnect, tick reports OKX late even though its quote is only 20 ms old.
    // The line shows 5.0s, not that age.
    engine.tick(at(20));
    EXPECT_EQ(texts().front(), "OKX is late: no quote for 5.0s");
    engine.on_feed_status(Venue::Okx, ConnState::Connecting);
    EXPECT_EQ(texts().size(), 3u);  // connecting logs nothing
    // By this point the last quote is kept, but the move reference and connection stamp are
    // cleared.
    EXPECT_TRUE(engine.venue_state(Venue::Okx).last);
    EXPECT_FALSE(engine.venue_state(Venue::Okx).ref_mid);
    EXPECT_FALSE(engine.venue_state(Venue::Okx).connected_at);
}

// The quote count rolls into quotes_per_sec at each full second after the tick at 0. The seven
// quotes appear only once the tick at 1000 runs, and the single quote at 1500 appears after the
// tick at 2000.
TEST_F(EngineTest, QuoteRateRollsOverOncePerSecond) {
    connect(Venue::Bybit);
    engine.tick(at(0));
    for (int i = 0; i < 7; ++i) quote(Venue::Bybit, 100, 100.1, 10 * i);
    engine.tick(at(999));
    EXPECT_EQ(engine.snapshot(at(999)).venues[1].quotes_per_sec, 0u);
    engine.tick(at(1000));
    EXPECT_EQ(engine.snapshot(at(1000)).venues[1].quotes_per_sec, 7u);
    quote(Venue::Bybit, 100, 100.1, 1500);
    engine.tick(at(1999));
    EXPECT_EQ(engine.snapshot(at(1999)).venues[1].quotes_per_sec, 7u);
    engine.tick(at(2000));
    EXPECT_EQ(engine.snapshot(at(2000)).venues[1].quotes_per_sec, 1u);
}

TEST_F(EngineTest, SnapshotVenueViews) {
    connect(Venue::Binance);
    connect(Venue::Bybit);
    connect(Venue::Mexc);
    quote(Venue::Binance, 99.5, 100.5, 0);   // mid 100
    quote(Venue::Bybit, 100.5, 101.5, 0);    // mid 101
    quote(Venue::Mexc, 104.5, 105.5, 0);     // mid 105
    const auto snapshot = engine.snapshot(at(1234));
    EXPECT_EQ(snapshot.venues.size(), 6u);
    // The odd count gives a consensus mid of 101. Binance's mid of 100 then compares as −1/101 ×
    // 10000 = −99.0099 bps.
    EXPECT_NEAR(*snapshot.venues[0].vs_median_bps, -99.0099, 1e-4);
    EXPECT_EQ(*snapshot.venues[1].vs_median_bps, 0.0);
    EXPECT_EQ(snapshot.venues[0].age_ms, 1234u);
    EXPECT_EQ(snapshot.venues[0].connection, ConnState::Connected);
    EXPECT_FALSE(snapshot.venues[0].stale);
    EXPECT_FALSE(snapshot.venues[0].poll_ms);
    EXPECT_EQ(snapshot.venues[5].poll_ms, 6000u);
    // Gate never connected or quoted, so it counts as stale and has no bid.
    EXPECT_TRUE(snapshot.venues[3].stale);
    EXPECT_FALSE(snapshot.venues[3].bid);
    // Three quoted venues give 3 × 2 = 6 routes.
    EXPECT_EQ(snapshot.routes.size(), 6u);
    // Two snapshots of the same state at the same instant are equal; a later one differs in the ages.
    EXPECT_EQ(snapshot, engine.snapshot(at(1234)));
    EXPECT_NE(snapshot, engine.snapshot(at(1235)));
}

TEST_F(EngineTest, EventLogKeepsTheNewestTwoHundred) {
    base::log::Capture capture;
    for (int i = 0; i < 201; ++i) engine.push_event(vm::EventKind::Listing, "line " + std::to_string(i));
    ASSERT_EQ(engine.events().size(), 200u);
    EXPECT_EQ(engine.events().front().text, "line 200");
    EXPECT_EQ(engine.events().back().text, "line 1");
    const auto snapshot = engine.snapshot(at(0));
    EXPECT_EQ(snapshot.events.size(), 200u);
    EXPECT_EQ(snapshot.events.front().text, "line 200");
    EXPECT_TRUE(capture.contains(base::log::Level::info, "veltrano_core::engine", "line 200"));
}

TEST_F(EngineTest, FeedStatusThroughOnEvent) {
    engine.on_event(vm::MarketEvent(vm::MarketEvent::FeedStatus{Venue::Gate, ConnState::Connected}));
    EXPECT_EQ(engine.venue_state(Venue::Gate).conn, ConnState::Connected);
    // connected_at comes from the clock's own steady time, because the feed-status event carries
    // no instant.
    EXPECT_EQ(engine.venue_state(Venue::Gate).connected_at, clock.steady_now());
    EXPECT_EQ(texts(), std::vector<std::string>{"Gate connected"});
}
