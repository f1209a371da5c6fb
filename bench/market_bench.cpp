// Hot paths of the market core: one quote into a price engine, and the 50 ms market snapshot.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/market.hpp"

namespace {

namespace ve = veltrano_core::engine;
namespace vm = veltrano_core::model;
namespace vmk = veltrano_core::market;

using vm::ConnState;
using vm::Venue;

// Quotes around 100 USDT with a 2 bps spread: no route's net edge turns positive and no mid moves 3 bps, as in a
// quiet market.
vm::Quote quiet_quote(Venue venue, base::SteadyInstant at, int wiggle) {
    const double mid = 100.0 + 0.001 * static_cast<double>(wiggle % 10);
    vm::Quote quote;
    quote.network_ms = venue == Venue::Binance || venue == Venue::Jupiter ? std::nullopt : std::optional<double>(12.5);
    quote.received = at;
    quote.bid = mid - 0.01;
    quote.ask = mid + 0.01;
    quote.venue = venue;
    return quote;
}

void BM_EngineOnQuote(benchmark::State& state) {
    base::ManualClock clock;
    ve::Engine engine(ve::EngineConfig::standard(std::chrono::seconds(6)), clock);
    const auto t0 = clock.steady_now();
    for (Venue venue : vm::all_venues) {
        engine.on_feed_status(venue, ConnState::Connected);
        engine.on_quote(quiet_quote(venue, t0, 0));
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        const Venue venue = vm::all_venues[static_cast<std::size_t>(i % 5)];  // the five exchanges in turn
        engine.on_quote(quiet_quote(venue, t0 + std::chrono::nanoseconds(i), static_cast<int>(i)));
        ++i;
    }
    benchmark::DoNotOptimize(engine.best_gross(Venue::Binance, Venue::Okx));
    if (engine.venue_state(Venue::Okx).late) state.SkipWithError("venues went stale during the run");
}
BENCHMARK(BM_EngineOnQuote);

void BM_MarketSnapshot(benchmark::State& state) {
    const auto assets = static_cast<int>(state.range(0));
    base::ManualClock clock;
    auto [symbols_tx, symbols_rx] = base::async::make_watch(vm::FollowedSymbols{});
    auto [tokens_tx, tokens_rx] = base::async::make_watch(vm::FollowedTokens{});
    auto jupiter = veltrano_core::jupiter::JupiterApi::create(std::nullopt, std::nullopt);
    vmk::Market market(ve::EngineConfig::standard(jupiter->feed_poll_every()), jupiter, "/nonexistent",
                       std::move(symbols_tx), std::move(tokens_tx), clock);
    for (Venue venue : vm::all_venues) {
        market.route(vm::MarketEvent(vm::MarketEvent::FeedStatus{venue, ConnState::Connected}));
    }
    const auto t0 = clock.steady_now();
    for (int a = 0; a < assets; ++a) {
        const std::string symbol = "TOKEN" + std::to_string(a);
        market.track(vm::Asset{symbol, vm::JupToken{"So11111111111111111111111111111111111111112", 9, "Token"}});
        const auto shared = vm::make_symbol(symbol);
        for (Venue venue : vm::all_venues) {
            market.route(vm::MarketEvent(vm::MarketEvent::Quote{quiet_quote(venue, t0, a), shared}));
        }
    }
    market.republish_lists();
    // A full event log on the selected asset, as after a long session (Gate's status changing back and forth), and
    // the notice of a refused add, which also selects that asset.
    for (int e = 0; e < 200; ++e) {
        market.on_gate("TOKEN1", e % 2 == 0 ? vm::GateListing::coin_added(true) : vm::GateListing::trading());
    }
    (void)market.begin_add("token1");
    for (auto _ : state) {
        auto snapshot = market.snapshot(t0 + std::chrono::milliseconds(100));
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_MarketSnapshot)->Arg(50);

// The engine's event lines are logged at info; keep the benchmark output clean.
const bool quiet_logs = [] {
    base::log::init("warn", base::log::Sink::standard_error);
    return true;
}();

}  // namespace
