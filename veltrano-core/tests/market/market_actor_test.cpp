// The market actor as a running task: stand-in feeds send market events into its queue, loopback HTTPS servers play
// Jupiter's token search and Gate's REST interface, and the test reads the published snapshots.

#include "veltrano-core/src/market.hpp"

#include <gtest/gtest.h>

#include "base/testing/eventually.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "veltrano-core/tests/market/run_task.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/https_server.hpp"
#include "base/testing/temp_home.hpp"

namespace vmk = veltrano_core::market;
namespace vm = veltrano_core::model;
namespace fs = std::filesystem;

using namespace std::chrono_literals;
using G = vm::GateListing;
using vm::ConnState;
using vm::Venue;

namespace {

// Feeds that only hand their channels to the test, which then plays every feed at once.
class StandInFeeds {
public:
    vmk::FeedLauncher launcher() {
        return [this](vmk::FeedChannels channels) {
            std::lock_guard lock(mutex_);
            channels_.emplace(std::move(channels));
        };
    }
    bool started() {
        std::lock_guard lock(mutex_);
        return channels_.has_value();
    }
    void send(vm::MarketEvent event) {
        std::lock_guard lock(mutex_);
        ASSERT_TRUE(channels_);
        ASSERT_EQ(channels_->events.try_send(std::move(event)), base::async::TrySend::sent);
    }
    void connect(Venue venue) { send(vm::MarketEvent(vm::MarketEvent::FeedStatus{venue, ConnState::Connected})); }
    void quote(std::string symbol, Venue venue, double bid, double ask) {
        send(vm::MarketEvent(vm::MarketEvent::Quote{vm::Quote{std::nullopt, base::SteadyClock::now(), bid, ask, venue},
                                                    vm::make_symbol(std::move(symbol))}));
    }
    std::vector<std::string> followed() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        if (channels_) {
            for (const auto& symbol : channels_->symbols.borrow()) out.push_back(*symbol);
        }
        return out;
    }
    bool symbols_sender_alive() {
        std::lock_guard lock(mutex_);
        return channels_ && channels_->symbols.sender_alive();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        channels_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<vmk::FeedChannels> channels_;
};

// The deadline only bounds a failing test: a loaded machine slows a passing one down without failing it.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = 30s) {
    return base::testing::eventually(std::move(condition), deadline);
}

// One running actor with its channels.
struct Actor {
    StandInFeeds feeds;
    std::optional<base::async::QueueSender<vm::MarketCmd>> commands;
    std::optional<base::async::WatchReceiver<vm::MarketSnapshot>> snapshots;

    void start(base::async::Runtime& runtime, const fs::path& settings_dir,
               std::chrono::nanoseconds file_check = 2s, bool with_feeds = true) {
        auto [cmd_tx, cmd_rx] = base::async::make_queue<vm::MarketCmd>(16);
        auto [snap_tx, snap_rx] = base::async::make_watch(vm::MarketSnapshot{});
        commands.emplace(std::move(cmd_tx));
        snapshots.emplace(std::move(snap_rx));
        auto jupiter = veltrano_core::jupiter::JupiterApi::create(std::nullopt, std::nullopt);
        vmk::MarketSetup setup;
        setup.settings_dir = settings_dir;
        if (with_feeds) setup.launch_feeds = feeds.launcher();
        setup.file_check_every = file_check;
        setup.spawn = vmk::spawner_for(runtime);
        runtime.spawn(vmk::run(veltrano_core::engine::EngineConfig::standard(jupiter->feed_poll_every()), jupiter,
                               std::move(cmd_rx), std::move(snap_tx), std::move(setup)),
                      "market actor");
    }
    void command(vm::MarketCmd command) {
        ASSERT_EQ(commands->try_send(std::move(command)), base::async::TrySend::sent);
    }
    vm::MarketSnapshot latest() const { return snapshots->borrow(); }
    template <class Condition>
    bool wait_for(Condition condition, std::chrono::milliseconds deadline = 30s) {
        return eventually([&] { return condition(latest()); }, deadline);
    }
    // Waits until every followed asset has a Gate status, so that no check is still on its way when the test ends.
    bool settle() {
        return wait_for([](const vm::MarketSnapshot& s) {
            return std::all_of(s.assets.begin(), s.assets.end(), [](const auto& row) { return row.gate.has_value(); });
        });
    }
    static std::vector<std::string> symbols(const vm::MarketSnapshot& snapshot) {
        std::vector<std::string> out;
        for (const auto& row : snapshot.assets) out.push_back(row.symbol);
        return out;
    }
    static bool has_event(const vm::MarketSnapshot& snapshot, std::string_view text) {
        for (const auto& event : snapshot.detail.events) {
            if (event.text == text) return true;
        }
        return false;
    }
};

// Holds a server reply until the test lets it go (or a generous bound passes, so a failed test never hangs the server).
class ReplyHold {
public:
    ReplyHold() : released_(promise_.get_future().share()) {}
    ~ReplyHold() { release(); }
    ReplyHold(const ReplyHold&) = delete;
    ReplyHold& operator=(const ReplyHold&) = delete;

    void release() { std::call_once(once_, [this] { promise_.set_value(); }); }
    // For the server's thread: a copy that stays valid after the hold is gone.
    std::shared_future<void> released() const { return released_; }

private:
    std::promise<void> promise_;
    std::shared_future<void> released_;
    std::once_flag once_;
};

std::string gate_currency(bool deposit_disabled) {
    return std::string(R"({"delisted":false,"deposit_disabled":)") + (deposit_disabled ? "true" : "false") + "}";
}

class MarketActorTest : public ::testing::Test {
protected:
    void SetUp() override {
        jupiter.install_seam();
        gate.install_seam();
        gate.route("GET", "/api/v4/spot/currencies/SOL", {.body = gate_currency(false)});
        gate.route("GET", "/api/v4/spot/currency_pairs/SOL_USDT",
                   {.body = R"({"trade_status":"tradable","buy_start":0})"});
        gate.route("GET", "/api/v4/spot/currencies/PEPE", {.body = gate_currency(false)});
        gate.route("GET", "/api/v4/spot/currency_pairs/PEPE_USDT",
                   {.status = 400, .body = R"({"label":"INVALID_CURRENCY_PAIR"})"});
        gate.route("GET", "/api/v4/spot/currencies/BTC", {.body = gate_currency(false)});
        gate.route("GET", "/api/v4/spot/currency_pairs/BTC_USDT",
                   {.body = R"({"trade_status":"tradable","buy_start":0})"});
    }
    // A check or lookup the actor started may still be on its way when the test ends; it must never reach a real host.
    void TearDown() override {
        base::net::TestSeam dead_end;
        for (const char* host : {"lite-api.jup.ag", "api.jup.ag", "api.gateio.ws"}) {
            dead_end.routes.push_back(base::net::LoopbackRoute{host, 443, 1});
        }
        base::net::install_test_seam(std::move(dead_end));
    }

    base::testing::TempHome home;
    fs::path dir = home.path() / ".config" / "quintaro";
    base::testing::HttpsServer jupiter{{"lite-api.jup.ag"}};
    base::testing::HttpsServer gate{{"api.gateio.ws"}};
    base::async::Runtime& runtime = market_tests::shared_runtime();
};

}  // namespace

TEST_F(MarketActorTest, IdleActorKeepsPublishing) {
    Actor actor;
    actor.start(runtime, dir);
    ASSERT_TRUE(eventually([&] { return actor.snapshots->version() >= 2; }));
    const auto snapshot = actor.latest();
    EXPECT_EQ(Actor::symbols(snapshot), std::vector<std::string>{"SOL"});
    EXPECT_EQ(snapshot.selected, "SOL");
    // With nothing happening the snapshot is still replaced on its timer: ten more versions come. (No bound on how
    // fast: a stalled timer catches up, and the start-up Gate pass publishes too.)
    const auto first = actor.snapshots->version();
    ASSERT_TRUE(eventually([&] { return actor.snapshots->version() >= first + 10; }));
    EXPECT_FALSE(fs::exists(dir / "watchlist.json"));  // nothing written at start
    EXPECT_EQ(actor.feeds.followed(), std::vector<std::string>{"SOL"});
    // The first Gate pass runs at start: SOL trades, so its row says so and no listing line is written.
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return s.assets.size() == 1 && s.assets[0].gate == G::trading(); }));
    EXPECT_EQ(gate.count("GET", "/api/v4/spot/currencies/SOL"), 1u);
}

TEST_F(MarketActorTest, FeedEventsReachTheEngines) {
    Actor actor;
    actor.start(runtime, dir);
    ASSERT_TRUE(eventually([&] { return actor.feeds.started(); }));
    actor.feeds.connect(Venue::Binance);
    actor.feeds.connect(Venue::Okx);
    actor.feeds.quote("SOL", Venue::Binance, 99.5, 100.5);
    actor.feeds.quote("SOL", Venue::Okx, 100.5, 101.5);
    actor.feeds.quote("DOGE", Venue::Okx, 1, 2);  // not followed: dropped
    actor.feeds.quote("SOL", Venue::Okx, std::nan(""), 101.5);  // unpriceable: ignored
    ASSERT_TRUE(actor.wait_for([](const auto& s) {
        return !s.assets.empty() && s.assets[0].mid == 100.5 && s.assets[0].venues_fresh == 2;
    }));
    const auto snapshot = actor.latest();
    EXPECT_EQ(snapshot.detail.venues[4].bid, 100.5);
    EXPECT_EQ(snapshot.detail.routes.size(), 2u);
    EXPECT_TRUE(Actor::has_event(snapshot, "OKX connected"));
    EXPECT_TRUE(actor.settle());
}

TEST_F(MarketActorTest, AddLooksUpTheTokenAndChecksGate) {
    // The lookup's reply waits until the second add was refused, so the add is still on its way then however slow
    // the machine is.
    ReplyHold lookup_hold;
    jupiter.handle("GET", "/tokens/v2/search", [released = lookup_hold.released()](const auto&) {
        released.wait_for(30s);
        return base::testing::Reply{
            .body = R"([{"isVerified":true,"symbol":"PEPE","liquidity":2500000,)"
                    R"("id":"DezXAZ8z7PnrnRJjz3wXBoRgixCaSb6zLk9uZZr4Fmjb","decimals":5,"name":"Pepe"}])"};
    });
    Actor actor;
    actor.start(runtime, dir);
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return s.selected == "SOL"; }));
    actor.command(vm::MarketCmd::Add{" $pepe "});
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return s.adding == "PEPE"; }));
    actor.command(vm::MarketCmd::Add{"wif"});
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return s.notice == "Still adding the previous symbol"; }));
    lookup_hold.release();
    ASSERT_TRUE(actor.wait_for([](const auto& s) {
        return Actor::symbols(s) == std::vector<std::string>{"SOL", "PEPE"} && s.selected == "PEPE" && !s.adding;
    }));
    auto snapshot = actor.latest();
    EXPECT_FALSE(snapshot.notice);
    ASSERT_TRUE(snapshot.assets[1].jupiter);
    EXPECT_EQ(snapshot.assets[1].jupiter->name, "Pepe");
    EXPECT_EQ(jupiter.received().at(0).target, "/tokens/v2/search?query=PEPE");
    // The Gate pass after the add finds the coin without a USDT pair.
    ASSERT_TRUE(actor.wait_for([](const auto& s) {
        return Actor::has_event(s, "PEPE: Gate added the coin with deposits open, no USDT pair yet; checking every 60 s");
    }));
    EXPECT_EQ(actor.latest().assets[1].gate, G::coin_added(true));
    const auto saved = vmk::load_watchlist(dir);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].symbol, "PEPE");
    EXPECT_EQ(saved[1].jupiter->decimals, 5);

    actor.command(vm::MarketCmd::Select{"SOL"});
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return s.selected == "SOL" && !s.notice; }));
    actor.command(vm::MarketCmd::Remove{"PEPE"});
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return Actor::symbols(s) == std::vector<std::string>{"SOL"}; }));
    EXPECT_EQ(vmk::load_watchlist(dir).size(), 1u);
    EXPECT_TRUE(eventually([&] { return actor.feeds.followed() == std::vector<std::string>{"SOL"}; }));
    EXPECT_TRUE(actor.settle());
}

TEST_F(MarketActorTest, FailedLookupAddsWithoutJupiter) {
    jupiter.route("GET", "/tokens/v2/search", {.status = 429, .body = "{}"});
    Actor actor;
    actor.start(runtime, dir);
    actor.command(vm::MarketCmd::Add{"pepe"});
    ASSERT_TRUE(actor.wait_for([](const auto& s) { return s.selected == "PEPE"; }));
    const auto snapshot = actor.latest();
    EXPECT_EQ(snapshot.notice,
              "PEPE added without Jupiter: token lookup failed (HTTP status client error (429 Too Many Requests) for "
              "url (https://lite-api.jup.ag/tokens/v2/search))");
    EXPECT_FALSE(snapshot.assets[1].jupiter);
    EXPECT_TRUE(snapshot.detail.venues[5].not_listed);
    EXPECT_TRUE(actor.settle());
}

TEST_F(MarketActorTest, ClosingTheCommandQueueEndsTheActor) {
    Actor actor;
    actor.start(runtime, dir);
    ASSERT_TRUE(eventually([&] { return actor.feeds.started() && actor.snapshots->version() >= 1; }));
    ASSERT_TRUE(actor.settle());
    actor.commands.reset();
    EXPECT_TRUE(eventually([&] { return !actor.snapshots->sender_alive(); }));
    // The feeds see the followed-symbols sender gone.
    EXPECT_TRUE(eventually([&] { return !actor.feeds.symbols_sender_alive(); }));
}

TEST_F(MarketActorTest, ActorWithoutFeedsEndsAtOnce) {
    fs::create_directories(dir);
    ASSERT_TRUE(vmk::write_watchlist(dir, {}));  // nothing to check on Gate while it ends
    Actor actor;
    actor.start(runtime, dir, 2s, /*with_feeds=*/false);
    EXPECT_TRUE(eventually([&] { return !actor.snapshots->sender_alive(); }));
}

TEST_F(MarketActorTest, TwoActorsShareOneFile) {
    jupiter.route("GET", "/tokens/v2/search", {.body = "[]"});
    Actor window;
    Actor tool_server;
    window.start(runtime, dir, 200ms);
    tool_server.start(runtime, dir, 200ms);
    ASSERT_TRUE(window.wait_for([](const auto& s) { return s.selected == "SOL"; }));
    ASSERT_TRUE(tool_server.wait_for([](const auto& s) { return s.selected == "SOL"; }));

    window.command(vm::MarketCmd::Add{"btc"});
    ASSERT_TRUE(window.wait_for([](const auto& s) { return Actor::symbols(s).size() == 2; }));
    ASSERT_TRUE(tool_server.wait_for(
        [](const auto& s) { return Actor::symbols(s) == std::vector<std::string>{"SOL", "BTC"}; }));
    EXPECT_EQ(tool_server.latest().selected, "SOL");  // the selection stays
    EXPECT_TRUE(eventually([&] { return tool_server.feeds.followed().size() == 2; }));

    tool_server.command(vm::MarketCmd::Remove{"SOL"});
    ASSERT_TRUE(tool_server.wait_for([](const auto& s) { return Actor::symbols(s) == std::vector<std::string>{"BTC"}; }));
    ASSERT_TRUE(window.wait_for([](const auto& s) { return Actor::symbols(s) == std::vector<std::string>{"BTC"}; }));
    // The window had BTC selected since its add; it keeps it.
    EXPECT_EQ(window.latest().selected, "BTC");
    EXPECT_EQ(vmk::load_watchlist(dir), (std::vector<vm::Asset>{{"BTC", std::nullopt}}));
    EXPECT_TRUE(window.settle());
    EXPECT_TRUE(tool_server.settle());
}
