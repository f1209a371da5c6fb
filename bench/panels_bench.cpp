// Rendering the real panels after a market snapshot or a scan snapshot in which every figure changed: the panels'
// renders, the keyed diff and the patch the page receives.
// - BM_RenderDiff/market_view: 20 watchlist rows, 6 venue cards, 15 routes, the lag panel with 15 pairs and an event
//   log of 200 unchanged lines. Target: at most 1 ms median (the window polls every 100 ms).
// - BM_RenderDiff/listings200: 200 listings whose volumes all changed, ordered "By edge". Target: at most 3 ms median.
//   Measured on the in-memory page (it applies each patch to its own DOM), since the chip is clicked there.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/async/queue.hpp"
#include "bench/script_text_page.hpp"
#include "src/components/components.hpp"
#include "src/components/event_log.hpp"
#include "src/components/lag.hpp"
#include "src/components/routes.hpp"
#include "src/components/scanner.hpp"
#include "src/components/venue_card.hpp"
#include "src/components/watchlist.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"
#include "webui/memory/virtual_loop.hpp"
#include "webui/runtime.hpp"

namespace {

namespace model = veltrano_core::model;
namespace scan = veltrano_core::scanner;
namespace components = veltrano::components;

using veltrano::bench::ScriptTextPage;

// Builds a market snapshot whose figures all depend on `step`, so two neighbouring steps differ
// almost everywhere. `k` scales every price by 0.01 % per step: at step 10, k = 1.001 and the BTC
// mid (i = 0) is 100.1.
model::MarketSnapshot market_state(int step, const std::vector<model::Event>& events) {
    // There are twenty symbols, matching the loop bound below. Adding rows past twenty would read
    // beyond this array.
    static const char* symbols[] = {"BTC", "ETH", "SOL", "JUP", "BNB", "XRP", "ADA", "DOGE", "AVAX", "DOT",
                                    "LINK", "TON", "TRX", "SHIB", "LTC", "BCH", "NEAR", "APT", "ARB", "OP"};
    const double k = 1.0 + step * 0.0001;
    model::MarketSnapshot s;
    for (std::size_t i = 0; i < 20; ++i) {
        model::AssetSummary a;
        a.symbol = symbols[i];
        a.mid = (100.0 + static_cast<double>(i) * 37.5) * k;
        a.best_gross_bps = 3.5 + step * 0.1 + static_cast<double>(i);
        // The count alternates between 4 on even steps and 5 on odd steps, so the watchlist text
        // changes on every step.
        a.venues_fresh = 4 + static_cast<std::uint32_t>(step % 2);
        a.venues_listing = 6;
        a.gate = model::GateListing::trading();
        s.assets.push_back(std::move(a));
    }
    s.selected = "SOL";
    s.detail = model::Snapshot::empty();
    // Every venue view in the empty detail is filled. Each field is offset by the venue's index
    // `d` so that the cards differ from one another.
    for (std::size_t i = 0; i < s.detail.venues.size(); ++i) {
        auto& v = s.detail.venues[i];
        const double d = static_cast<double>(i);
        v.connection = model::ConnState::Connected;
        v.stale = false;
        v.bid = 150.01 * k + d * 0.01;
        v.ask = 150.05 * k + d * 0.01;
        v.spread_bps = 2.7 + step * 0.1;
        v.age_ms = 120 + static_cast<std::uint64_t>(step % 50);
        v.vs_median_bps = 1.2 + d + step * 0.1;
        v.lag_ms = 20.0 + d * 7 + step % 7;
        v.network_ms = 40.0 + d + step % 5;
        v.taker_fee_bps = i == 2 ? 5 : 10;
        v.quotes_per_sec = 8 + static_cast<std::uint32_t>(step % 3);
        // Only Jupiter's view gets a poll interval, alternating between 4000 and 4500 by the
        // step's parity.
        if (v.venue == model::Venue::Jupiter) v.poll_ms = 4000 + static_cast<std::uint64_t>(step % 2) * 500;
    }
    // Takes ordered (buy, sell) venue pairs with buy ≠ sell and keeps the first 15. `n` counts the
    // pairs already added, and the loops run on but skip the rest: b = 0, 1 and 2 give five pairs
    // each. Route n gets g = 10 − n + 0.01·step, then g − 20 and g + 5.
    for (std::size_t b = 0, n = 0; b < 6; ++b) {
        for (std::size_t s2 = 0; s2 < 6; ++s2) {
            if (b == s2 || n >= 15) continue;
            const double g = 10.0 - static_cast<double>(n) + step * 0.01;
            s.detail.routes.push_back({model::all_venues[b], model::all_venues[s2], g, g - 20, g + 5});
            // Lead-lag entries use the same pairs. The last field is false for every third pair (n
            // = 0, 3, 6…).
            s.detail.lead_lag.push_back({model::all_venues[b], model::all_venues[s2], 120.0 - static_cast<double>(n) * 5 + step * 0.1,
                                         10 + static_cast<std::uint32_t>(n + step), n % 3 != 0});
            ++n;
        }
    }
    // The same event list is used at every step, so the event log's 200 lines are unchanged
    // between renders.
    s.detail.events = events;
    s.detail.moves_measured = 400 + static_cast<std::uint32_t>(step);
    return s;
}

// Reads the snapshot from the signal provided by the benchmark. Venue cards are keyed by the
// venue's display name, so the keyed diff matches each card to its own venue rather than by
// position.
webui::Node MarketView() {
    const auto market = webui::use_context<webui::Signal<model::MarketSnapshot>>();
    const model::MarketSnapshot& s = market.get();
    std::vector<webui::Node> cards;
    for (const auto& v : s.detail.venues) {
        cards.push_back(webui::component(components::venue_card::VenueCard, components::venue_card::VenueCardProps{v})
                            .key(std::string(model::display_name(v.venue))));
    }
    return webui::el("div").cls("layout")
        .add(webui::component(components::watchlist::Watchlist,
                              components::watchlist::WatchlistProps{s.assets, s.selected, s.adding, s.notice}))
        .add(webui::el("main")
                 .add(webui::el("section").cls("venues").add(std::move(cards)))
                 .add(webui::el("section").cls("middle")
                          .add(webui::component(components::routes::RoutesPanel,
                                                components::routes::RoutesPanelProps{s.detail.routes}))
                          .add(webui::component(components::lag::LagPanel,
                                                components::lag::LagPanelProps{s.detail.venues, s.detail.lead_lag,
                                                                               s.detail.moves_measured})))
                 .add(webui::component(components::event_log::EventLog,
                                       components::event_log::EventLogProps{"Events", s.detail.events})));
}

// Mounting and the first `run_until_idle` happen before the timed loop, so only updates are
// measured.
void BM_RenderDiff_market_view(benchmark::State& state) {
    webui::memory::VirtualLoop loop;
    ScriptTextPage page;
    webui::Runtime rt(loop, page);
    auto [tx, rx] = base::async::make_queue<model::MarketCmd>(16);
    std::vector<model::Event> events;
    for (int i = 0; i < 200; ++i) {
        events.push_back({"14:03:07.250", "Buy Bybit \u2192 sell OKX opened at +" + std::to_string(i) + " bps net",
                          static_cast<model::EventKind>(i % 4)});
    }
    webui::Signal<model::MarketSnapshot> market(market_state(0, events));
    rt.provide(tx);
    rt.provide(webui::Signal<components::Tab>(components::Tab::MarketView));
    rt.provide(market);
    rt.mount(webui::component(MarketView));
    loop.run_until_idle();
    std::vector<model::MarketSnapshot> states;
    // The 64 snapshots are built outside the timed loop, so constructing them is not measured.
    // Cycling through them (`i % 64`) gives each set a value that differs from the one before, so
    // every iteration re-renders and patches.
    for (int i = 1; i <= 64; ++i) states.push_back(market_state(i, events));
    std::size_t i = 0;
    for (auto _ : state) {
        market.set(states[i++ % states.size()]);
        loop.run_until_idle();
    }
    // `page.ops` accumulates over the mount and every iteration; it is reported as-is, not divided
    // per iteration.
    state.counters["patch_ops"] = static_cast<double>(page.ops);
}
BENCHMARK(BM_RenderDiff_market_view)->Name("BM_RenderDiff/market_view")->Unit(benchmark::kMicrosecond);

// Builds 200 listings whose volumes grow by 0.1 % per step. For listing 0 at step 1, vol = 1001,
// split as 600.6 on Gate and 400.4 on MEXC. Three in four listings have an edge (i % 4 != 0),
// every ninth has a market cap and every tenth is fresh. The timestamp and events stay constant.
scan::ScanSnapshot scan_state(int step) {
    scan::ScanSnapshot s;
    s.updated = "14:05:09";
    for (int i = 0; i < 200; ++i) {
        scan::NewListing l;
        l.base = "TOK" + std::to_string(i);
        l.name = "Token number " + std::to_string(i);
        l.when = std::to_string(i % 30) + " d ago";
        l.date = "05 Mar 14:30";
        const double vol = 1000.0 * (i + 1) * (1.0 + step * 0.001);
        l.venues = {{scan::Exchange::Gate, vol * 0.6, 12.5 + i % 7}, {scan::Exchange::Mexc, vol * 0.4, 30.0 + i % 5}};
        l.volume = vol;
        l.change_pct = (i % 11) - 5.0;
        l.spread_bps = 12.5 + i % 7;
        if (i % 4 != 0) l.edge = scan::Edge{scan::Exchange::Mexc, scan::Exchange::Gate, 20.0 + i * 3, 5.0 + i * 3, {}};
        if (i % 9 == 0) l.mcap = vol * 100;
        l.signals = {{true, "on 2 exchanges"}, {i % 2 == 0, "holders grow"}, {false, "thin book"}};
        l.score = 5 - i % 8;
        l.fresh = i % 10 == 0;
        s.listings.push_back(std::move(l));
    }
    for (int i = 0; i < 50; ++i) s.events.push_back({"14:00:00.000", "listed TOK" + std::to_string(i), model::EventKind::Listing});
    return s;
}

// Passes the whole scan snapshot together with a fixed list of three symbols. TOK3 is one of the
// generated listings.
webui::Node ListingsView() {
    const auto scan_signal = webui::use_context<webui::Signal<scan::ScanSnapshot>>();
    return webui::component(components::scanner::NewListingsPanel,
                            components::scanner::NewListingsPanelProps{scan_signal.get(), {"BTC", "SOL", "TOK3"}});
}

// Unlike the market view, this uses the in-memory harness, so clicks and row counts work against
// its own DOM.
void BM_RenderDiff_listings200(benchmark::State& state) {
    webui::memory::Harness h;
    auto [tx, rx] = base::async::make_queue<model::MarketCmd>(16);
    webui::Signal<scan::ScanSnapshot> snapshot(scan_state(0));
    h.provide(tx);
    h.provide(webui::Signal<components::Tab>(components::Tab::ListingsView));
    h.provide(snapshot);
    h.mount(webui::component(ListingsView));
    // The click comes after mounting and before any update, so every timed render uses the "By
    // edge" order.
    h.click("div.filters > button:nth-of-type(2)");  // By edge
    std::vector<scan::ScanSnapshot> states;
    for (int i = 1; i <= 16; ++i) states.push_back(scan_state(i));
    std::size_t i = 0;
    for (auto _ : state) {
        // `settle` runs the update and the page's patching before the next iteration.
        snapshot.set(states[i++ % states.size()]);
        h.settle();
    }
    // Counts the rendered body rows after the last update, as a check on how many listings the
    // panel actually shows.
    state.counters["rows"] = static_cast<double>(h.page().count("table.listings tbody tr"));
}
BENCHMARK(BM_RenderDiff_listings200)->Name("BM_RenderDiff/listings200")->Unit(benchmark::kMicrosecond);

}  // namespace
