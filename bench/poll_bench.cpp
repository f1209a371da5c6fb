// The window's poll tick (every 100 ms on the UI thread): copy the market snapshot and the trade state out of their
// channels and compare each with what the window holds, with the poll's own code.
// - BM_PollTick/50: 50 followed assets with their tokens and Gate status, the selected asset's full detail (six
//   venue views with every figure, all 30 routes, 15 lead-lag pairs, a full event log of 200 lines) and a trade state
//   with 50 live trades. Nothing changed since the last tick, the common case: both comparisons run to the end and
//   nothing is stored. Target: at most 100 us.

#include <benchmark/benchmark.h>

#include <string>

#include "base/async/watch.hpp"
#include "src/main/poll.hpp"

namespace {

namespace model = veltrano_core::model;
namespace scanner = veltrano_core::scanner;
namespace trade = veltrano_core::trade;

model::MarketSnapshot full_market(int assets) {
    model::MarketSnapshot s;
    for (int i = 0; i < assets; ++i) {
        model::AssetSummary a;
        a.symbol = "TOKEN" + std::to_string(i);
        a.mid = 0.5 + i * 13.25;
        a.best_gross_bps = 2.5 + i * 0.1;
        a.venues_fresh = 5;
        a.venues_listing = 6;
        a.jupiter = model::JupToken{"So1111111111111111111111111111111111111" + std::to_string(10000 + i), 9,
                                    "Wrapped token number " + std::to_string(i)};
        a.gate = i % 5 == 0 ? model::GateListing::pair_added(1767225600) : model::GateListing::trading();
        s.assets.push_back(std::move(a));
    }
    s.selected = "TOKEN2";
    s.notice = "TOKEN7 is already in the list";
    for (std::uint64_t t = 1; t <= model::outcomes_kept; ++t)
        s.outcomes.push_back({t, t % 2 ? std::optional<std::string>("TOKEN7 is already in the list") : std::nullopt});

    auto& d = s.detail;
    for (std::size_t i = 0; i < d.venues.size(); ++i) {
        auto& v = d.venues[i];
        const double k = static_cast<double>(i);
        v.connection = model::ConnState::Connected;
        v.stale = false;
        v.bid = 150.01 + k * 0.01;
        v.ask = 150.05 + k * 0.01;
        v.spread_bps = 2.7;
        v.age_ms = 120 + i;
        v.vs_median_bps = 1.2 - k * 0.4;
        v.lag_ms = 20.0 + k * 7;
        v.network_ms = 40.0 + k;
        v.taker_fee_bps = i == 2 ? 5 : 10;
        v.quotes_per_sec = 8;
        if (v.venue == model::Venue::Jupiter) v.poll_ms = 6000;
    }
    for (auto buy : model::all_venues)
        for (auto sell : model::all_venues)
            if (buy != sell) {
                const double g = 10.0 - static_cast<double>(d.routes.size()) * 0.5;
                d.routes.push_back({buy, sell, g, g - 20, g + 5});
            }
    for (std::size_t a = 0; a < model::venue_count; ++a)
        for (std::size_t b = a + 1; b < model::venue_count; ++b)
            d.lead_lag.push_back({model::all_venues[a], model::all_venues[b],
                                  120.0 - static_cast<double>(d.lead_lag.size()) * 5, 40, true});
    for (int e = 0; e < 200; ++e) {
        d.events.push_back({"14:03:07.250",
                            "Buy Bybit \u2192 sell OKX opened at +" + std::to_string(e) + ".4 bps net (+24.4 gross)",
                            static_cast<model::EventKind>(e % 4)});
    }
    d.moves_measured = 1200;
    return s;
}

trade::TradeState full_trade_state() {
    trade::TradeState t;
    t.wallet = {trade::WalletState::Loaded, "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"};
    t.wallet_sol = 12.5;
    t.wallet_usdt = 1834.2;
    t.rpc_url = "https://api.mainnet-beta.solana.com/";
    t.jupiter_label = "Jupiter lite (keyless, 30 requests a minute)";
    t.settings_file = "/home/user/.config/quintaro/veltrano/trade.toml";
    t.notices = {"Live trading is on: swaps spend real funds"};
    for (std::uint64_t id = 50; id >= 1; --id) {
        trade::TradeRecord r;
        r.id = id;
        r.time = "14:03:07";
        r.buy = id % 2 == 0;
        r.size_sol = 0.25;
        r.live = true;
        r.quote_price = 150.01;
        r.fill_price = 150.02;
        r.fee_sol = 0.000005;
        r.signature = "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQU" +
                      std::to_string(id);
        r.status = id % 7 == 0 ? trade::TradeStatus::failed("Slippage tolerance exceeded: 0.50 % of 150.01 USDT")
                               : trade::TradeStatus{trade::TradeStatus::Confirmed, {}};
        t.records.push_back(std::move(r));
    }
    t.max_trade_sol = 1;
    t.max_daily_sol = 10;
    t.used_today_sol = 2.5;
    t.max_slippage_bps = 50;
    t.live = true;
    return t;
}

void BM_PollTick(benchmark::State& state) {
    auto [market_tx, market_rx] = base::async::make_watch(full_market(static_cast<int>(state.range(0))));
    auto [trade_tx, trade_rx] = base::async::make_watch(full_trade_state());
    auto [scan_tx, scan_rx] = base::async::make_watch(scanner::ScanSnapshot{});
    veltrano::SnapshotSignals signals;
    veltrano::SnapshotPoll poll({market_rx, trade_rx, scan_rx}, signals);
    poll.tick();  // the window now holds equal values
    // The actor republishes an equal market every 50 ms: the channel holds a value of its own, not the signal's.
    market_tx.send(full_market(static_cast<int>(state.range(0))));
    trade_tx.send(full_trade_state());
    for (auto _ : state) poll.tick();
    if (signals.market.peek().assets.size() != static_cast<std::size_t>(state.range(0)) ||
        signals.trade.peek().records.size() != 50)
        state.SkipWithError("the poll did not store the channels' values");
}
BENCHMARK(BM_PollTick)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
