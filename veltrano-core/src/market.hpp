#pragma once
// The market actor: one long-running task that owns the followed assets. It starts the exchange feeds, hands their
// events to each asset's price engine, takes add / remove / select commands, keeps the watchlist in step with the
// watchlist file (which another process may change), has new assets' Solana tokens looked up on Jupiter and Gate's
// listing status checked every 60 s, and every 50 ms publishes a whole `MarketSnapshot`.
//
// Starting it (window mode on the "market-data" runtime, the tool server on its own runtime):
//
//   auto [cmd_tx, cmd_rx] = base::async::make_queue<model::MarketCmd>(16);
//   auto [snap_tx, snap_rx] = base::async::make_watch(model::MarketSnapshot{});
//   market::MarketSetup setup{trade::config::config_dir(), launch_feeds, market::spawner_for(runtime)};
//   runtime.block_on(market::run(engine::EngineConfig::standard(jupiter->feed_poll_every()), jupiter,
//                                std::move(cmd_rx), std::move(snap_tx), std::move(setup)));
//
// where `launch_feeds` spawns the five exchange feeds and the Jupiter quote poller with the channels it is given.
//
// The actor ends when the command queue closes (every command sender gone) or the market-event queue closes (every
// feed gone); it then drops the snapshot sender, so readers see that channel closed.

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/token_lookup.hpp"
#include "veltrano-core/src/watchlist.hpp"

namespace veltrano_core::market {

using engine::EngineConfig;
using model::MarketCmd;
using model::MarketSnapshot;

// Starts a detached task on the process's runtime, so that the runtime can cancel it when it shuts down; `what` names
// it in the log line of a task that fails.
using Spawner = std::function<void(base::async::Task<void> task, std::string what)>;

// The spawner of a runtime (log lines of failed tasks under the market's target).
Spawner spawner_for(base::async::Runtime& runtime);

// What the feeds get when the actor starts them: how to spawn their tasks, the actor's executor, a sender of the shared event queue (clone
// one per feed task; the actor keeps none, so the queue closes once every feed has ended), the followed-symbols
// receiver for the five exchange feeds, the followed-tokens receiver and the Jupiter access for the quote poller.
struct FeedChannels {
    Spawner spawn;
    base::async::Executor executor;
    base::async::QueueSender<model::MarketEvent> events;
    base::async::WatchReceiver<model::FollowedSymbols> symbols;
    base::async::WatchReceiver<model::FollowedTokens> tokens;
    std::shared_ptr<jupiter::JupiterApi> jupiter;
};

// Spawns the five exchange feeds (Binance, Bybit, MEXC, Gate, OKX) and the Jupiter quote poller, and returns.
using FeedLauncher = std::function<void(FeedChannels)>;

// What a process gives its market actor besides the channels.
struct MarketSetup {
    std::filesystem::path settings_dir;  // the settings folder holding watchlist.json; production: config_dir()
    FeedLauncher launch_feeds;
    Spawner spawn;  // production: spawner_for(runtime)
    std::chrono::nanoseconds snapshot_every = std::chrono::milliseconds(50);
    std::chrono::nanoseconds gate_every = std::chrono::seconds(60);
    std::chrono::nanoseconds file_check_every = std::chrono::seconds(2);
};

// The actor. Returns when the command queue or the market-event queue closes.
base::async::Task<void> run(EngineConfig cfg, std::shared_ptr<jupiter::JupiterApi> jupiter,
                            base::async::QueueReceiver<MarketCmd> commands,
                            base::async::WatchSender<MarketSnapshot> snapshots, MarketSetup setup);

// A token lookup's result on its way back to the actor.
struct LookupResult {
    std::string symbol;
    LookupOutcome result;
};

// A Gate check's result on its way back to the actor.
struct GateResult {
    model::SharedSymbol symbol;
    base::Result<model::GateListing> result;
};

// One followed asset.
struct Tracked {
    engine::Engine engine;
    std::optional<model::GateListing> gate;  // last successful check; empty until the first answers
    model::Asset asset;                      // what the watchlist file stores
    model::SharedSymbol symbol;              // the same symbol, shared with quotes, Gate results and the feeds
};

// The actor's state and the operations its loop runs. Each operation runs to its end within one turn of the loop;
// file reads and writes are made synchronously, network work happens in tasks the actor spawns.
class Market {
public:
    Market(EngineConfig cfg, std::shared_ptr<jupiter::JupiterApi> jupiter, std::filesystem::path settings_dir,
           base::async::WatchSender<model::FollowedSymbols> symbols_tx,
           base::async::WatchSender<model::FollowedTokens> tokens_tx, const base::Clock& clock = base::system_clock());

    // Reads the file's stamp, then the file, follows every entry, selects the first and publishes the lists. A file
    // that cannot be read or parsed gives the default list; a broken one is kept as watchlist.json.bad first.
    void start();

    // Hands a market event to the engines it concerns.
    void route(const model::MarketEvent& event);
    // Follows an asset: a new engine that learns the feeds' current states, Jupiter unlisted without a token.
    void track(model::Asset asset);
    // Replaces the followed-symbols and followed-tokens lists and sets every engine's Jupiter refresh span.
    void republish_lists();

    // The first half of an add: the symbol to look up, or nothing with the notice saying why. A refused add's
    // outcome is recorded under `ticket` at once; an accepted one's when its lookup comes back.
    std::optional<std::string> begin_add(std::string_view text, model::CommandTicket ticket = 0);
    // The second half: follows and selects the symbol with what the lookup found, then saves, and records the add's
    // outcome. Returns whether the save brought in other assets (another process's adds), which then need their Gate
    // checks.
    bool finish_add(const std::string& symbol, LookupOutcome result);
    // Unfollows every asset with exactly this symbol, then saves; returns whether the save brought in other assets.
    bool remove(std::string_view symbol, model::CommandTicket ticket = 0);
    // Selects a followed symbol (byte for byte) and clears the notice; anything else changes nothing.
    void select(std::string_view symbol, model::CommandTicket ticket = 0);
    // Saves this process's change to the file as it stands now and follows what the file holds besides; a failure
    // only sets the notice. Returns whether the followed list changed beyond our own change.
    bool save(const WatchlistChange& change);
    // Adopts the file's list when its stamp moved; returns whether the followed list changed.
    bool reload_if_changed();

    // A Gate pass: the symbols to check now (not trading yet and no check in flight), marked in flight.
    std::vector<model::SharedSymbol> gate_pass();
    // Applies a Gate result: the asset's status, its listing event lines, a warning on failure.
    void on_gate(const std::string& symbol, base::Result<model::GateListing> result);

    MarketSnapshot snapshot(base::SteadyInstant now);

    // Read access for the actor's loop and for tests; only the operations above change the state.
    const std::filesystem::path& settings_dir() const { return settings_dir_; }
    const std::vector<Tracked>& tracked() const { return tracked_; }
    const model::SharedSymbol& selected() const { return selected_; }  // null when nothing is selected
    const std::optional<std::string>& adding() const { return adding_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<base::files::Stamp>& file_stamp() const { return file_stamp_; }
    const std::set<std::string, std::less<>>& gate_in_flight() const { return gate_in_flight_; }

private:
    // Merges the file's list into the followed one; returns whether anything was removed or appended.
    bool reload(std::vector<model::Asset> loaded);
    // Merges, then keeps the selection on a followed asset and republishes the lists when anything changed.
    bool adopt(std::vector<model::Asset> listed);
    // Notes the outcome (the notice as it stands) of a command whose sender follows it.
    void record_outcome(model::CommandTicket ticket);
    // The two halves of an add without their outcome bookkeeping.
    std::optional<std::string> accept_add(std::string_view text);
    bool follow_added(const std::string& symbol, LookupOutcome result);
    Tracked* find(std::string_view symbol);
    void select_first();

    std::vector<Tracked> tracked_;
    model::SharedSymbol selected_;
    std::optional<std::string> adding_;
    model::CommandTicket adding_ticket_ = 0;     // the ticket of the add whose lookup runs
    std::optional<std::string> notice_;
    std::deque<model::CommandOutcome> outcomes_;  // the newest last; at most `model::outcomes_kept`
    EngineConfig cfg_;
    std::shared_ptr<jupiter::JupiterApi> jupiter_;
    std::optional<base::files::Stamp> file_stamp_;
    std::set<std::string, std::less<>> gate_in_flight_;
    std::array<model::ConnState, model::venue_count> feed_states_{};

    std::filesystem::path settings_dir_;
    base::async::WatchSender<model::FollowedSymbols> symbols_tx_;
    base::async::WatchSender<model::FollowedTokens> tokens_tx_;
    const base::Clock* clock_;
};

}  // namespace veltrano_core::market
