// The five tools against a stand-in market actor on a real runtime: what each sends, how long it waits, and what it
// answers or why it fails. The waits are shortened; the stand-in reacts to commands as the market actor does.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "src/mcp/calls.hpp"

namespace mcp = veltrano::mcp;
namespace model = veltrano_core::model;
namespace scanner = veltrano_core::scanner;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using model::MarketCmd;
using model::MarketSnapshot;

namespace {

model::AssetSummary summary(std::string symbol, std::uint32_t fresh = 3, std::uint32_t listing = 5,
                            std::optional<double> mid = 100.0) {
    model::AssetSummary s;
    s.symbol = std::move(symbol);
    s.venues_fresh = fresh;
    s.venues_listing = listing;
    s.mid = mid;
    return s;
}

MarketSnapshot following(std::vector<std::string> symbols) {
    MarketSnapshot snapshot;
    for (auto& symbol : symbols) snapshot.assets.push_back(summary(std::move(symbol)));
    return snapshot;
}

// A detail whose rows meet the fresh quorum: three fresh of five listed.
model::Snapshot fresh_detail() {
    model::Snapshot detail = model::Snapshot::empty();
    for (int i = 0; i < 3; ++i) detail.venues[i].stale = false;
    detail.venues[5].not_listed = true;
    return detail;
}

std::string text_of(const mcp::ToolOutcome& outcome) {
    return outcome.ok() ? desktop_kit::mcp::pretty(outcome.value()) : outcome.message();
}

// Reacts to one command by editing the published snapshot; may wait first.
using Reaction = std::function<base::async::Task<void>(MarketCmd, base::async::WatchSender<MarketSnapshot>&)>;

base::async::Task<void> stand_in_actor(base::async::QueueReceiver<MarketCmd> commands,
                                       base::async::WatchSender<MarketSnapshot>* snapshots, Reaction react,
                                       std::vector<MarketCmd>* seen, std::mutex* seen_lock) {
    for (;;) {
        auto receiving = commands.recv();
        std::optional<MarketCmd> command = co_await std::move(receiving);
        if (!command) co_return;
        {
            std::lock_guard lock(*seen_lock);
            seen->push_back(*command);
        }
        auto reacting = react(std::move(*command), *snapshots);
        co_await std::move(reacting);
    }
}

class McpTools : public ::testing::Test {
protected:
    McpTools() {
        auto [market_tx, market_rx] = base::async::make_watch(MarketSnapshot{});
        auto [scan_tx, scan_rx] = base::async::make_watch(scanner::ScanSnapshot{});
        auto [cmd_tx, cmd_rx] = base::async::make_queue<MarketCmd>(16);
        market_tx_.emplace(std::move(market_tx));
        scan_tx_.emplace(std::move(scan_tx));
        commands_.emplace(std::move(cmd_rx));
        mcp::Waits waits;
        waits.watchlist = 300ms;
        waits.asset = 300ms;
        waits.add = 400ms;
        waits.remove = 300ms;
        waits.first_scan = 300ms;
        waits.watch_unit = 50ms;
        live_.emplace(mcp::Live{std::move(market_rx), std::move(scan_rx), std::move(cmd_tx), waits});
    }

    void publish(MarketSnapshot snapshot) { market_tx_->send(std::move(snapshot)); }

    // Starts the stand-in actor; without it commands stay queued.
    void actor(Reaction react) {
        runtime_->spawn(stand_in_actor(std::move(*commands_), &*market_tx_, std::move(react), &seen_, &seen_lock_),
                        "stand-in actor");
        commands_.reset();
    }

    struct Timed {
        mcp::ToolOutcome outcome;
        std::chrono::milliseconds took;
    };
    Timed run(std::string name, Json arguments = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        auto outcome = runtime_->block_on(mcp::call(*live_, std::move(name), std::move(arguments)));
        return {std::move(outcome),
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    }

    std::vector<MarketCmd> seen() {
        std::lock_guard lock(seen_lock_);
        return seen_;
    }
    // Commands still queued because no actor took them.
    std::vector<MarketCmd> queued() {
        std::vector<MarketCmd> out;
        while (auto command = commands_->try_recv()) out.push_back(std::move(*command));
        return out;
    }

    std::optional<base::async::WatchSender<MarketSnapshot>> market_tx_;
    std::optional<base::async::WatchSender<scanner::ScanSnapshot>> scan_tx_;
    std::optional<base::async::QueueReceiver<MarketCmd>> commands_;
    std::optional<mcp::Live> live_;
    std::mutex seen_lock_;
    std::vector<MarketCmd> seen_;
    // Declared last so that it stops, and its tasks let go of the channels, before anything above goes away.
    std::optional<base::async::Runtime> runtime_{std::in_place, 2, "tools-test"};
};

// The actor is done with a command: its outcome (the notice as it stands) is listed under its ticket.
void done(MarketSnapshot& snapshot, const MarketCmd& command) {
    snapshot.outcomes.push_back(model::CommandOutcome{command.ticket, snapshot.notice});
}

base::async::Task<void> select_followed(MarketCmd command, base::async::WatchSender<MarketSnapshot>& tx) {
    if (const auto* select = std::get_if<MarketCmd::Select>(&command.value)) {
        MarketSnapshot snapshot = tx.borrow();
        for (const auto& s : snapshot.assets) {
            if (s.symbol == select->symbol) {
                snapshot.selected = select->symbol;
                // "STALE" is followed but none of its venues quotes fresh.
                snapshot.detail = select->symbol == "STALE" ? model::Snapshot::empty() : fresh_detail();
                snapshot.notice.reset();
            }
        }
        tx.send(std::move(snapshot));
    }
    co_return;
}

}  // namespace

TEST_F(McpTools, UnknownNamesAreNamedBackExactly) {
    for (const std::string name : {"Asset", "asset ", "", "tools/list", "new_listings\n"}) {
        const auto got = run(name);
        EXPECT_FALSE(got.outcome.ok());
        EXPECT_EQ(got.outcome.message(), "no tool " + name);
    }
}

TEST_F(McpTools, SymbolsAreCleanedAndRefusedOnesSendNothing) {
    publish(following({"SOL"}));
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json{{"symbol", 42}}, "Enter a symbol, e.g. BTC"},
        {Json::object(), "Enter a symbol, e.g. BTC"},
        {Json{{"symbol", " $$ "}}, "Enter a symbol, e.g. BTC"},
        {Json{{"symbol", "usdt"}}, "USDT is the quote currency; every asset is priced in it"},
        {Json{{"symbol", " so l "}}, "\"so l\" is not a ticker symbol"},
        {Json{{"symbol", "ABCDEFGHIJKLMNOP"}}, "\"ABCDEFGHIJKLMNOP\" is not a ticker symbol"},
    };
    for (const std::string tool : {"asset", "add_asset", "remove_asset"}) {
        for (const auto& [arguments, message] : refused) {
            const auto got = run(tool, arguments);
            EXPECT_EQ(text_of(got.outcome), message) << tool << " " << arguments;
        }
    }
    EXPECT_TRUE(queued().empty());

    // Lower case behind dollar signs, with blanks around: works on SOL.
    actor(select_followed);
    const auto got = run("asset", Json{{"symbol", "  $$sol "}});
    ASSERT_TRUE(got.outcome.ok()) << got.outcome.message();
    EXPECT_EQ(got.outcome.value()["symbol"], "SOL");
    EXPECT_EQ(seen(), (std::vector<MarketCmd>{MarketCmd::Select{"SOL"}}));
}

TEST_F(McpTools, AssetForAnUnfollowedSymbol) {
    // With a published watchlist that lacks it: at once, and nothing is sent.
    publish(following({"SOL"}));
    auto got = run("asset", Json{{"symbol", "btc"}});
    EXPECT_EQ(text_of(got.outcome), "BTC is not in the watchlist: add it with add_asset");
    EXPECT_TRUE(queued().empty());

    // An empty published list: the selection is sent and the wait decides.
    publish(MarketSnapshot{});
    actor(select_followed);
    got = run("asset", Json{{"symbol", "BTC"}});
    EXPECT_EQ(text_of(got.outcome), "BTC is not in the watchlist: add it with add_asset");
    EXPECT_GE(got.took, 300ms);
    EXPECT_EQ(seen(), (std::vector<MarketCmd>{MarketCmd::Select{"BTC"}}));
}

TEST_F(McpTools, AssetAnswersOnceSelectedAndFreshAndAfterItsWatch) {
    publish(following({"SOL", "ETH", "STALE"}));
    actor(select_followed);
    auto got = run("asset", Json{{"symbol", "ETH"}});
    ASSERT_TRUE(got.outcome.ok());
    EXPECT_EQ(got.outcome.value()["price_usdt"], 100.0);

    // Selected but not fresh: answers at the time limit with what the snapshot holds.
    got = run("asset", Json{{"symbol", "STALE"}});
    ASSERT_TRUE(got.outcome.ok());
    EXPECT_GE(got.took, 300ms);
    EXPECT_EQ(got.outcome.value()["venues"][0]["stale"], true);
}

TEST_F(McpTools, AssetWatchTakesTheNewestSnapshotAfterItsSeconds) {
    publish(following({"SOL"}));
    actor(select_followed);
    // While the tool watches, the actor measures moves; the answer shows the newest count.
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (std::uint32_t n = 1; !stop; ++n) {
            std::this_thread::sleep_for(10ms);
            MarketSnapshot snapshot = market_tx_->borrow();
            snapshot.detail.moves_measured = n;
            market_tx_->send(std::move(snapshot));
        }
    });
    const auto got = run("asset", Json{{"symbol", "SOL"}, {"watch_secs", 3}});
    stop = true;
    mover.join();
    ASSERT_TRUE(got.outcome.ok());
    EXPECT_GE(got.took, 150ms);
    EXPECT_GT(got.outcome.value()["moves_measured"].get<int>(), 5);

    // Any watch at all would now outlast the test's own limit, so a call that watched fails the test by time-out.
    live_->waits.watch_unit = std::chrono::hours(1);
    for (const Json& no_watch : {Json(0), Json(-3), Json(10.0), Json("10")}) {
        const auto quick = run("asset", Json{{"symbol", "SOL"}, {"watch_secs", no_watch}});
        EXPECT_TRUE(quick.outcome.ok());
    }
}

TEST_F(McpTools, AddAnswersWithItsOwnCommandsOutcome) {
    MarketSnapshot start = following({"SOL"});
    // A message an earlier command left behind: no answer below may carry it.
    start.notice = "PEPE added without Jupiter: token lookup failed (timeout)";
    publish(start);
    actor([](MarketCmd command, base::async::WatchSender<MarketSnapshot>& tx) -> base::async::Task<void> {
        const auto* add = std::get_if<MarketCmd::Add>(&command.value);
        if (add == nullptr) co_return;
        MarketSnapshot snapshot = tx.borrow();
        if (add->text == "SOL") {
            snapshot.notice = "SOL is already in the list";
            snapshot.selected = "SOL";
            done(snapshot, command);
        } else if (add->text == "WIF") {  // looked up, then followed with its token
            snapshot.notice.reset();
            snapshot.adding = "WIF";
            tx.send(snapshot);
            auto pause = base::async::sleep_for(60ms);
            co_await std::move(pause);
            auto wif = summary("WIF");
            wif.jupiter = model::JupToken{"EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm", 6, "dogwifhat"};
            snapshot.assets.push_back(wif);
            snapshot.adding.reset();
            done(snapshot, command);
        } else if (add->text == "BONK") {  // followed without its token
            snapshot.assets.push_back(summary("BONK"));
            snapshot.notice = "BONK added without Jupiter: token lookup failed (timeout)";
            done(snapshot, command);
        } else if (add->text == "SLOW") {  // the lookup outlasts the tool
            snapshot.notice.reset();
            snapshot.adding = "SLOW";
        } else if (add->text == "BUSY" || add->text == "NOPE") {  // refused, twice with the same message
            snapshot.notice = "Still adding the previous symbol";
            done(snapshot, command);
        }  // "LOST": nothing happens
        tx.send(std::move(snapshot));
    });

    // Already followed: added, with this command's own note, not the message that was there before.
    auto got = run("add_asset", Json{{"symbol", "SOL"}});
    EXPECT_EQ(text_of(got.outcome), R"({"added":"SOL","note":"SOL is already in the list"})");
    got = run("add_asset", Json{{"symbol", "wif"}});
    EXPECT_EQ(text_of(got.outcome), R"({"added":"WIF","jupiter_token":"dogwifhat"})");
    got = run("add_asset", Json{{"symbol", "BONK"}});
    EXPECT_EQ(text_of(got.outcome),
              R"j({"added":"BONK","note":"BONK added without Jupiter: token lookup failed (timeout)"})j");
    // A refusal is this command's even when the message equals the one before the call.
    for (const std::string symbol : {"NOPE", "BUSY"}) {
        got = run("add_asset", Json{{"symbol", symbol}});
        EXPECT_EQ(text_of(got.outcome), "Still adding the previous symbol") << symbol;
    }
    got = run("add_asset", Json{{"symbol", "SLOW"}});
    EXPECT_EQ(text_of(got.outcome), "SLOW is still being looked up on Jupiter; check the watchlist in a moment");
    EXPECT_GE(got.took, 400ms);

    MarketSnapshot quiet = market_tx_->borrow();
    quiet.adding.reset();
    publish(quiet);
    // Nothing came of it, although an earlier message is still in the snapshot.
    got = run("add_asset", Json{{"symbol", "LOST"}});
    EXPECT_EQ(text_of(got.outcome), "LOST was not added");
    EXPECT_EQ(seen().size(), 7u);
    // Every command carried a ticket of its own.
    std::set<model::CommandTicket> tickets;
    for (const auto& command : seen()) tickets.insert(command.ticket);
    EXPECT_EQ(tickets.size(), 7u);
    EXPECT_EQ(tickets.count(0), 0u);
}

TEST_F(McpTools, RemoveChecksTheListFirstAndAnswersWithWhatRemains) {
    publish(following({"SOL", "ETH", "STUCK", "DISK"}));
    auto got = run("remove_asset", Json{{"symbol", "BTC"}});
    EXPECT_EQ(text_of(got.outcome), "BTC is not in the watchlist");
    EXPECT_TRUE(queued().empty());

    actor([](MarketCmd command, base::async::WatchSender<MarketSnapshot>& tx) -> base::async::Task<void> {
        const auto* remove = std::get_if<MarketCmd::Remove>(&command.value);
        if (remove == nullptr || remove->symbol == "STUCK") co_return;
        MarketSnapshot snapshot = tx.borrow();
        std::erase_if(snapshot.assets, [&](const auto& s) { return s.symbol == remove->symbol; });
        snapshot.notice.reset();
        if (remove->symbol == "DISK") snapshot.notice = "could not save the watchlist: Permission denied";
        done(snapshot, command);
        tx.send(std::move(snapshot));
    });
    got = run("remove_asset", Json{{"symbol", "$eth"}});
    EXPECT_EQ(text_of(got.outcome), R"({"removed":"ETH","watchlist":["SOL","STUCK","DISK"]})");
    // Gone from the list but not from the file: the answer says so.
    got = run("remove_asset", Json{{"symbol", "disk"}});
    EXPECT_EQ(text_of(got.outcome),
              R"({"note":"could not save the watchlist: Permission denied","removed":"DISK","watchlist":["SOL","STUCK"]})");
    got = run("remove_asset", Json{{"symbol", "STUCK"}});  // not removed in time: the list as it stands
    EXPECT_EQ(text_of(got.outcome), R"({"removed":"STUCK","watchlist":["SOL","STUCK"]})");
    EXPECT_GE(got.took, 300ms);
}

// Until the actor has read the watchlist, the channel holds only its empty placeholder: a tool called then waits for
// the actor's first snapshot instead of answering from the placeholder.
class McpToolsBeforeStart : public McpTools {
protected:
    McpToolsBeforeStart() {
        live_->waits.watchlist = 60s;
        live_->waits.remove = 60s;
        actor([](MarketCmd command, base::async::WatchSender<MarketSnapshot>& tx) -> base::async::Task<void> {
            MarketSnapshot snapshot = tx.borrow();
            if (const auto* remove = std::get_if<MarketCmd::Remove>(&command.value)) {
                std::erase_if(snapshot.assets, [&](const auto& s) { return s.symbol == remove->symbol; });
            }
            done(snapshot, command);
            tx.send(std::move(snapshot));
            co_return;
        });
        late_start_ = std::thread([this] {
            std::this_thread::sleep_for(100ms);
            publish(following({"SOL", "BTC"}));
        });
    }
    ~McpToolsBeforeStart() override {
        if (late_start_.joinable()) late_start_.join();
    }
    std::thread late_start_;
};

TEST_F(McpToolsBeforeStart, WatchlistShowsTheLoadedList) {
    const auto got = run("watchlist");
    EXPECT_EQ(text_of(got.outcome),
              R"({"assets":[{"price_usdt":100.0,"symbol":"SOL","venues_fresh":3,"venues_listing":5},)"
              R"({"price_usdt":100.0,"symbol":"BTC","venues_fresh":3,"venues_listing":5}]})");
}

TEST_F(McpToolsBeforeStart, RemoveFindsTheLoadedSymbol) {
    const auto got = run("remove_asset", Json{{"symbol", "btc"}});
    EXPECT_EQ(text_of(got.outcome), R"({"removed":"BTC","watchlist":["SOL"]})");
}

// An actor whose start is held up publishes nothing: a tool that needs the market says so once its wait is over,
// instead of answering from the empty placeholder, and leaves no command queued to be carried out after it gave up.
TEST_F(McpTools, ToolsThatNeedTheMarketSayItIsStillStartingUntilItPublishes) {
    const std::vector<std::pair<std::string, Json>> calls = {
        {"watchlist", nullptr},
        {"asset", Json{{"symbol", "SOL"}}},
        {"add_asset", Json{{"symbol", "WIF"}}},
        {"remove_asset", Json{{"symbol", "SOL"}}},
    };
    for (const auto& [tool, arguments] : calls) {
        const auto got = run(tool, arguments);
        EXPECT_FALSE(got.outcome.ok()) << tool;
        EXPECT_EQ(text_of(got.outcome), "the market is still starting; try again in a moment") << tool;
    }
    EXPECT_TRUE(queued().empty());

    // Once the actor has published, the same calls answer from its list.
    publish(following({"SOL"}));
    EXPECT_EQ(text_of(run("watchlist").outcome),
              R"({"assets":[{"price_usdt":100.0,"symbol":"SOL","venues_fresh":3,"venues_listing":5}]})");
}

TEST_F(McpTools, WatchlistWaitsForTheQuorumOrItsLimit) {
    // An empty watchlist meets the quorum at once: with a limit past the test's own, only an answer before it passes.
    live_->waits.watchlist = std::chrono::hours(1);
    publish(MarketSnapshot{});
    auto got = run("watchlist");
    EXPECT_EQ(text_of(got.outcome), R"({"assets":[]})");
    live_->waits.watchlist = 300ms;

    MarketSnapshot thin = following({"SOL"});
    thin.assets[0] = summary("SOL", 1, 5, std::nullopt);
    publish(thin);
    std::thread later([&] {
        std::this_thread::sleep_for(80ms);
        publish(following({"SOL"}));
    });
    got = run("watchlist");
    later.join();
    EXPECT_EQ(text_of(got.outcome),
              R"({"assets":[{"price_usdt":100.0,"symbol":"SOL","venues_fresh":3,"venues_listing":5}]})");

    // Two of five fresh is below half: answered at the limit, as it stands.
    MarketSnapshot half = following({"SOL"});
    half.assets[0].venues_fresh = 2;
    publish(half);
    got = run("watchlist");
    EXPECT_GE(got.took, 300ms);
    EXPECT_EQ(got.outcome.value()["assets"][0]["venues_fresh"], 2);
}

TEST_F(McpTools, NewListingsWaitsForTheFirstScanThenFilters) {
    auto got = run("new_listings");
    EXPECT_EQ(text_of(got.outcome), "The first scan hasn't finished yet. Try again in a minute.");
    EXPECT_GE(got.took, 300ms);
    scanner::ScanSnapshot scanning;
    scanning.progress = "Scanning Gate";
    scan_tx_->send(scanning);
    got = run("new_listings");
    EXPECT_EQ(text_of(got.outcome), "The first scan hasn't finished yet (Scanning Gate). Try again in a minute.");

    scanner::ScanSnapshot done;
    done.updated = "14:05:00";
    for (int i = 0; i < 120; ++i) {
        scanner::NewListing listing;
        listing.base = "T" + std::to_string(i);
        listing.score = 5 - i / 10;  // 5 down to -6
        listing.fresh = i % 3 == 0;
        done.listings.push_back(listing);
    }
    scan_tx_->send(done);
    const auto symbols = [&](Json arguments) {
        std::vector<std::string> out;
        const auto outcome = run("new_listings", std::move(arguments)).outcome;
        EXPECT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.value()["tokens"], 120);
        for (const auto& entry : outcome.value()["shown"]) out.push_back(entry["symbol"]);
        return out;
    };
    EXPECT_EQ(symbols(nullptr).size(), 20u);
    EXPECT_EQ(symbols(Json{{"limit", 0}}), std::vector<std::string>{"T0"});
    EXPECT_EQ(symbols(Json{{"limit", 250}}).size(), 100u);
    EXPECT_EQ(symbols(Json{{"limit", 7.5}}).size(), 20u);
    EXPECT_EQ(symbols(Json{{"limit", 100}, {"min_score", 4}}).size(), 20u);
    EXPECT_EQ(symbols(Json{{"limit", 100}, {"min_score", -1}}).size(), 70u);
    EXPECT_EQ(symbols(Json{{"limit", 100}, {"min_score", 2.5}}).size(), 100u);
    EXPECT_EQ(symbols(Json{{"limit", 3}, {"fresh_only", true}}), (std::vector<std::string>{"T0", "T3", "T6"}));
    EXPECT_EQ(symbols(Json{{"limit", 3}, {"fresh_only", "true"}}), (std::vector<std::string>{"T0", "T1", "T2"}));
    EXPECT_TRUE(symbols(Json{{"min_score", 6}}).empty());
}

TEST_F(McpTools, AStoppedMarketFailsCommandsButNotReads) {
    publish(following({"SOL"}));
    commands_.reset();  // the actor's end of the queue is gone
    for (const std::string tool : {"asset", "add_asset", "remove_asset"}) {
        EXPECT_EQ(text_of(run(tool, Json{{"symbol", "SOL"}}).outcome), "the market stopped") << tool;
    }
    EXPECT_TRUE(run("watchlist").outcome.ok());
    scanner::ScanSnapshot done;
    done.updated = "10:00:00";
    scan_tx_->send(done);
    EXPECT_TRUE(run("new_listings").outcome.ok());

    // With the snapshot sender gone too, a wait ends at once with the last snapshot.
    MarketSnapshot thin = following({"SOL"});
    thin.assets[0].venues_fresh = 0;
    publish(thin);
    market_tx_.reset();
    // A wait that went on to its limit would outlast the test's own.
    live_->waits.watchlist = std::chrono::hours(1);
    const auto got = run("watchlist");
    EXPECT_EQ(got.outcome.value()["assets"][0]["venues_fresh"], 0);
}

// ---- The tools against the real market actor (no feeds; every outside host is sent to a closed loopback port) ----

#include "base/net/test_seam.hpp"
#include "base/testing/temp_home.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/market.hpp"

#include <fstream>

namespace {

base::async::Task<void> park(veltrano_core::market::FeedChannels channels) {
    for (;;) {
        auto changing = channels.symbols.changed();
        const bool more = co_await std::move(changing);
        if (!more) co_return;
        channels.symbols.mark_seen();
    }
}

}  // namespace

TEST(McpWithMarketActor, AddAndRemoveThroughTheRealActorChangeTheWatchlistFile) {
    base::testing::TempHome home;
    const auto settings = home.settings_dir();
    { std::ofstream(settings / "watchlist.json") << "[]"; }
    base::net::TestSeam seam;
    for (const char* host : {"lite-api.jup.ag", "api.jup.ag", "api.gateio.ws"}) seam.routes.push_back({host, 443, 9});
    base::net::install_test_seam(seam);

    auto [market_tx, market_rx] = base::async::make_watch(MarketSnapshot{});
    auto [scan_tx, scan_rx] = base::async::make_watch(scanner::ScanSnapshot{});
    auto [cmd_tx, cmd_rx] = base::async::make_queue<MarketCmd>(16);
    mcp::Live live{std::move(market_rx), std::move(scan_rx), std::move(cmd_tx), mcp::Waits{}};
    {
        base::async::Runtime runtime(2, "actor-test");
        auto jupiter = veltrano_core::jupiter::JupiterApi::create(std::nullopt, std::nullopt);
        veltrano_core::market::MarketSetup setup{
            settings, [&runtime](veltrano_core::market::FeedChannels channels) {
                runtime.spawn(park(std::move(channels)), "parked feeds");
            },
            veltrano_core::market::spawner_for(runtime)};
        runtime.spawn(veltrano_core::market::run(veltrano_core::engine::EngineConfig::standard(6s), jupiter,
                                                 std::move(cmd_rx), std::move(market_tx), std::move(setup)),
                      "market actor");

        const auto added = runtime.block_on(mcp::call(live, "add_asset", Json{{"symbol", " $wif "}}));
        ASSERT_TRUE(added.ok()) << added.message();
        EXPECT_EQ(added.value()["added"], "WIF");
        EXPECT_TRUE(added.value()["note"].get<std::string>().starts_with("WIF added without Jupiter: token lookup failed ("))
            << added.value();
        std::ifstream saved(settings / "watchlist.json");
        const std::string file((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
        EXPECT_NE(file.find("\"WIF\""), std::string::npos) << file;

        const auto removed = runtime.block_on(mcp::call(live, "remove_asset", Json{{"symbol", "wif"}}));
        EXPECT_EQ(text_of(removed), R"({"removed":"WIF","watchlist":[]})");
    }
    base::net::clear_test_seam();
}
