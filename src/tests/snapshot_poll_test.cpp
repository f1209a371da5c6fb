// The window's 100 ms poll of the engine's three channels: what it stores, when, and what it leaves alone.

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/async/watch.hpp"
#include "src/main/poll.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace model = veltrano_core::model;
namespace scanner = veltrano_core::scanner;
namespace trade = veltrano_core::trade;
using namespace std::chrono_literals;

namespace {

struct Probe {
    std::optional<veltrano::SnapshotReceivers> receivers;
    std::shared_ptr<int> renders = std::make_shared<int>(0);
    std::shared_ptr<int> ticks = std::make_shared<int>(0);
    veltrano::PollPeriod period;
    std::shared_ptr<veltrano::SnapshotSignals> signals = std::make_shared<veltrano::SnapshotSignals>();
};

// Stands for the root component: holds the signals, runs the poll, and reads all three while rendering, so every
// store re-renders it.
webui::Node PollProbe() {
    const auto probe = webui::use_context<std::shared_ptr<Probe>>();
    const auto& signals = webui::use_hook([&] { return *probe->signals; });
    const auto receivers = *probe->receivers;
    const auto ticks = probe->ticks;
    webui::use_task([receivers, signals, ticks, period = probe->period] {
        return veltrano::poll_snapshots(receivers, signals, period, [ticks] { ++*ticks; });
    });
    ++*probe->renders;
    const auto& market = signals.market.get();
    const auto& state = signals.trade.get();
    const auto& scan = signals.scan.get();
    return webui::el("p").text(std::to_string(market.assets.size()) + " assets, " +
                               std::to_string(state.notices.size()) + " notices, " +
                               std::to_string(scan.listings.size()) + " listings");
}

struct PollFixture : ::testing::Test {
    std::pair<base::async::WatchSender<model::MarketSnapshot>, base::async::WatchReceiver<model::MarketSnapshot>>
        market = base::async::make_watch(model::MarketSnapshot{});
    std::pair<base::async::WatchSender<trade::TradeState>, base::async::WatchReceiver<trade::TradeState>> state =
        base::async::make_watch(trade::TradeState{});
    std::optional<base::async::WatchSender<scanner::ScanSnapshot>> scan_tx;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    webui::memory::Harness h;

    PollFixture() {
        auto [tx, rx] = base::async::make_watch(scanner::ScanSnapshot{});
        scan_tx.emplace(std::move(tx));
        probe->receivers = veltrano::SnapshotReceivers{market.second, state.second, std::move(rx)};
        h.provide(probe);
    }
    void mount() { h.mount(webui::component(PollProbe)); }
    int renders() const { return *probe->renders; }
    int ticks() const { return *probe->ticks; }
    const veltrano::SnapshotSignals& signals() const { return *probe->signals; }
};

model::MarketSnapshot with_asset(std::string symbol, std::optional<double> mid = 1.0) {
    model::MarketSnapshot snapshot;
    model::AssetSummary asset;
    asset.symbol = std::move(symbol);
    asset.mid = mid;
    snapshot.assets.push_back(asset);
    snapshot.selected = snapshot.assets[0].symbol;
    return snapshot;
}

scanner::ScanSnapshot with_listings(std::initializer_list<const char*> bases) {
    scanner::ScanSnapshot snapshot;
    for (const char* base : bases) {
        scanner::NewListing listing;
        listing.base = base;
        snapshot.listings.push_back(listing);
    }
    return snapshot;
}

TEST_F(PollFixture, FirstTickAtOnceBringsWhatWasPublishedBeforeTheWindowOpened) {
    market.first.send(with_asset("SOL"));
    scan_tx->send(with_listings({"ABC"}));
    mount();
    EXPECT_EQ(h.html(), "<p>1 assets, 0 notices, 1 listings</p>");
    EXPECT_EQ(signals().market.peek(), with_asset("SOL"));
}

TEST_F(PollFixture, EqualRepublishingStoresNothingAndAnyDifferenceIsStoredAtTheNextTick) {
    mount();
    EXPECT_EQ(renders(), 1) << "the channels hold the empty values the signals start from";
    EXPECT_EQ(signals().market.peek().detail.venues.size(), 6u) << "the empty detail still has its six venues";

    market.first.send(with_asset("SOL"));
    h.advance(100ms);
    EXPECT_EQ(renders(), 2);
    // The actor republishes every 50 ms whether or not anything changed; the trade state is republished too.
    for (int i = 0; i < 10; ++i) {
        market.first.send(with_asset("SOL"));
        state.first.send(trade::TradeState{});
        h.advance(50ms);
    }
    EXPECT_EQ(renders(), 2) << "equal values must not re-render the window";

    // One venue's bid, one event's text, one trade-state field: each is a difference.
    auto bid = with_asset("SOL");
    bid.detail.venues[2].bid = 101.5;
    market.first.send(bid);
    h.advance(100ms);
    EXPECT_EQ(renders(), 3);
    EXPECT_EQ(signals().market.peek(), bid);

    auto event = bid;
    event.detail.events.push_back(model::Event{});
    market.first.send(event);
    h.advance(100ms);
    auto text = event;
    text.detail.events[0].text = "Binance connected";
    market.first.send(text);
    h.advance(100ms);
    EXPECT_EQ(renders(), 5);
    EXPECT_EQ(signals().market.peek().detail.events[0].text, "Binance connected");

    trade::TradeState busy;
    busy.busy = true;
    state.first.send(busy);
    h.advance(100ms);
    EXPECT_EQ(renders(), 6);
    EXPECT_TRUE(signals().trade.peek().busy);
}

TEST_F(PollFixture, AnUncompositedPageIsRefreshedFiveTimesASecond) {
    EXPECT_EQ(veltrano::poll_period_for(true).every, 100ms);
    probe->period = veltrano::poll_period_for(false);
    mount();
    EXPECT_EQ(ticks(), 1);
    market.first.send(with_asset("SOL"));
    h.advance(100ms);
    EXPECT_EQ(renders(), 1) << "no tick at 100 ms";
    h.advance(100ms);
    EXPECT_EQ(renders(), 2);
    EXPECT_EQ(signals().market.peek(), with_asset("SOL"));
    h.advance(1000ms);
    EXPECT_EQ(ticks(), 7);
}

TEST_F(PollFixture, NaNNeverEqualsItselfSoItIsStoredOnEveryTick) {
    mount();
    const int before = renders();
    market.first.send(with_asset("SOL", std::numeric_limits<double>::quiet_NaN()));
    h.advance(300ms);
    EXPECT_EQ(renders(), before + 3);

    trade::TradeState nan_state;
    nan_state.used_today_sol = std::numeric_limits<double>::quiet_NaN();
    market.first.send(with_asset("SOL"));
    state.first.send(nan_state);
    h.advance(100ms);  // the market changed back to a plain value: one store, then only the trade state goes on
    h.advance(200ms);
    EXPECT_EQ(renders(), before + 6);
}

TEST_F(PollFixture, AStalledWindowCatchesUpEveryMissedTickEachComparingAgain) {
    mount();
    h.advance(200ms);
    EXPECT_EQ(ticks(), 3) << "at 0, 100 and 200";
    const int before = renders();
    // Busy from 250 to 600 ms: the ticks due at 300, 400, 500 and 600 all run as soon as the thread is free, and
    // each compares again, so a value published during the stall is in the window on the first free turn.
    h.advance(50ms);
    market.first.send(with_asset("SOL"));
    h.loop().stall(350ms);
    h.settle();
    EXPECT_EQ(ticks(), 7);
    EXPECT_EQ(renders(), before + 1) << "one difference, stored once; the later catch-up ticks find it equal";
    EXPECT_EQ(signals().market.peek(), with_asset("SOL"));
    h.advance(100ms);  // and then back on the schedule
    EXPECT_EQ(ticks(), 8);
    EXPECT_EQ(renders(), before + 1);
}

TEST_F(PollFixture, ScanSnapshotsAreTakenByVersionOnlyTheNewerOfTwoInOnePeriod) {
    mount();
    EXPECT_EQ(renders(), 1) << "nothing published yet";

    scan_tx->send(with_listings({"ABC"}));
    scan_tx->send(with_listings({"ABC", "DEF"}));
    h.advance(100ms);
    EXPECT_EQ(renders(), 2) << "two publications in one period: one store";
    EXPECT_EQ(signals().scan.peek().listings.size(), 2u);

    scan_tx->send(with_listings({"ABC", "DEF"}));
    h.advance(100ms);
    EXPECT_EQ(renders(), 3) << "a publication equal in content is still stored";
    h.advance(300ms);
    EXPECT_EQ(renders(), 3) << "nothing published: nothing stored";
}

TEST_F(PollFixture, TheScannersLastPublicationIsTakenEvenAfterItEndedAndThenKept) {
    mount();
    scan_tx->send(with_listings({"ABC"}));
    h.advance(100ms);
    scan_tx->send(with_listings({"ABC", "DEF", "GHI"}));
    scan_tx.reset();  // the scanner ends before the window took its last publication
    h.advance(100ms);
    EXPECT_EQ(signals().scan.peek().listings.size(), 3u);
    const int after = renders();
    h.advance(1s);
    EXPECT_EQ(renders(), after);
    EXPECT_EQ(h.html(), "<p>0 assets, 0 notices, 3 listings</p>");
}

TEST_F(PollFixture, ClosedMarketAndTradeChannelsKeepTheirLastValues) {
    mount();
    market.first.send(with_asset("ETH"));
    trade::TradeState state_value;
    state_value.notices = {"trade.toml: unknown key"};
    state.first.send(state_value);
    h.advance(100ms);
    { auto gone = std::move(market.first); }
    { auto gone = std::move(state.first); }
    const int after = renders();
    h.advance(500ms);
    EXPECT_EQ(renders(), after);
    EXPECT_EQ(h.html(), "<p>1 assets, 1 notices, 0 listings</p>");
}

}  // namespace
