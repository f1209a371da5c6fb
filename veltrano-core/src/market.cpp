#include "veltrano-core/src/market.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "base/net/http_client.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/listings.hpp"

namespace veltrano_core::market {

namespace net = boost::asio;
namespace fs = std::filesystem;

using model::ConnState;
using model::GateListing;
using model::MarketEvent;
using model::SharedSymbol;
using model::Venue;

namespace {

constexpr std::string_view log_target = "veltrano_core::market";
constexpr int gate_period_seconds = 60;
constexpr std::size_t event_queue_capacity = 4096;
constexpr std::size_t lookup_queue_capacity = 8;
constexpr std::size_t gate_queue_capacity = 64;
constexpr auto request_limit = std::chrono::seconds(10);
// Token searches and Gate's currency and pair records take tens of kB at most.
constexpr std::size_t reply_cap = 1u << 20;

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Market: the state and its operations.

Market::Market(EngineConfig cfg_in, std::shared_ptr<jupiter::JupiterApi> jupiter_in, fs::path settings_dir,
               base::async::WatchSender<model::FollowedSymbols> symbols_tx,
               base::async::WatchSender<model::FollowedTokens> tokens_tx, const base::Clock& clock)
    : cfg_(cfg_in),
      jupiter_(std::move(jupiter_in)),
      settings_dir_(std::move(settings_dir)),
      symbols_tx_(std::move(symbols_tx)),
      tokens_tx_(std::move(tokens_tx)),
      clock_(&clock) {
    feed_states_.fill(ConnState::Connecting);
}

void Market::start() {
    // The stamp first: a write that lands between the two reads is then seen as a change at the next check.
    file_stamp_ = watchlist_mtime(settings_dir_);
    WatchlistRead read = read_watchlist(settings_dir_);
    if (read.state == WatchlistRead::State::broken || read.state == WatchlistRead::State::unreadable) {
        base::log::warn(log_target, "could not read {}: {}; following the default list",
                        watchlist_path(settings_dir_).string(),
                        read.error ? read.error->to_string() : std::string("unknown error"));
    }
    // A broken file is kept before anything can replace it; an unreadable one is never replaced (saves refuse it).
    if (read.state == WatchlistRead::State::broken) (void)keep_broken_watchlist(settings_dir_, read.bytes);
    for (model::Asset& asset : read.assets) track(std::move(asset));
    select_first();
    republish_lists();
}

Tracked* Market::find(std::string_view symbol) {
    for (Tracked& entry : tracked_) {
        if (*entry.symbol == symbol) return &entry;
    }
    return nullptr;
}

void Market::select_first() { selected_ = tracked_.empty() ? nullptr : tracked_.front().symbol; }

void Market::route(const MarketEvent& event) {
    if (const auto* status = std::get_if<MarketEvent::FeedStatus>(&event.value)) {
        feed_states_[model::index_of(status->venue)] = status->state;
        for (Tracked& entry : tracked_) entry.engine.on_feed_status(status->venue, status->state);
        return;
    }
    const auto& quote = std::get<MarketEvent::Quote>(event.value);
    if (!quote.asset) return;
    // A quote still queued for a removed asset finds nobody and is dropped.
    if (Tracked* entry = find(*quote.asset)) entry->engine.on_quote(quote.quote);
}

void Market::track(model::Asset asset) {
    engine::Engine engine(cfg_, *clock_);
    for (Venue venue : model::all_venues) engine.on_feed_status(venue, feed_states_[model::index_of(venue)]);
    if (!asset.jupiter) engine.set_unlisted(Venue::Jupiter, true);
    SharedSymbol symbol = model::make_symbol(asset.symbol);
    tracked_.push_back(Tracked{std::move(engine), std::nullopt, std::move(asset), std::move(symbol)});
}

void Market::republish_lists() {
    model::FollowedSymbols symbols;
    model::FollowedTokens tokens;
    symbols.reserve(tracked_.size());
    for (const Tracked& entry : tracked_) {
        symbols.push_back(entry.symbol);
        if (entry.asset.jupiter) tokens.push_back(model::FollowedToken{entry.symbol, *entry.asset.jupiter});
    }
    symbols_tx_.send(std::move(symbols));
    // The poller quotes one token per tick, so each token is refreshed once per (interval x tokens).
    const auto span = jupiter_->feed_poll_every() * static_cast<std::int64_t>(std::max<std::size_t>(1, tokens.size()));
    cfg_.jupiter_poll = span;
    for (Tracked& entry : tracked_) entry.engine.set_jupiter_poll(span);
    tokens_tx_.send(std::move(tokens));
}

std::optional<std::string> Market::begin_add(std::string_view text, model::CommandTicket ticket) {
    std::optional<std::string> accepted = accept_add(text);
    if (accepted) {
        adding_ticket_ = ticket;  // its outcome is known when the lookup is back
    } else {
        record_outcome(ticket);
    }
    return accepted;
}

std::optional<std::string> Market::accept_add(std::string_view text) {
    if (adding_) {
        notice_ = "Still adding the previous symbol";
        return std::nullopt;
    }
    auto normalized = normalize_symbol(text);
    if (auto* message = std::get_if<SymbolMessage>(&normalized)) {
        notice_ = std::move(message->text);
        return std::nullopt;
    }
    std::string symbol = std::get<std::string>(std::move(normalized));
    if (Tracked* entry = find(symbol)) {
        notice_ = symbol + " is already in the list";
        selected_ = entry->symbol;
        return std::nullopt;
    }
    notice_.reset();
    adding_ = symbol;
    return symbol;
}

bool Market::finish_add(const std::string& symbol, LookupOutcome result) {
    const bool brought_in = follow_added(symbol, std::move(result));
    record_outcome(std::exchange(adding_ticket_, 0));
    return brought_in;
}

bool Market::follow_added(const std::string& symbol, LookupOutcome result) {
    adding_.reset();
    notice_.reset();
    // The other process may have added it meanwhile, and the file check adopted it: select it, never follow it twice.
    if (Tracked* entry = find(symbol)) {
        selected_ = entry->symbol;
        return false;
    }
    std::optional<model::JupToken> token;
    if (result) {
        token = std::move(*result);
    } else {
        notice_ = symbol + " added without Jupiter: token lookup failed (" +
                 base::log::cap_outside_text(result.error().to_string()) + ")";
    }
    base::log::info(log_target, "watching {} ({})", symbol,
                    token ? "Jupiter: " + token->name : std::string("no Solana token"));
    model::Asset asset{symbol, std::move(token)};
    track(asset);
    selected_ = tracked_.back().symbol;
    republish_lists();
    return save(WatchlistChange{WatchlistChange::Add{std::move(asset)}});
}

bool Market::remove(std::string_view symbol, model::CommandTicket ticket) {
    notice_.reset();
    std::erase_if(tracked_, [&](const Tracked& entry) { return *entry.symbol == symbol; });
    if (selected_ && *selected_ == symbol) select_first();
    republish_lists();
    const bool brought_in = save(WatchlistChange{WatchlistChange::Remove{std::string(symbol)}});
    record_outcome(ticket);
    return brought_in;
}

void Market::select(std::string_view symbol, model::CommandTicket ticket) {
    if (Tracked* entry = find(symbol)) {
        selected_ = entry->symbol;
        notice_.reset();
    }
    record_outcome(ticket);
}

bool Market::save(const WatchlistChange& change) {
    std::vector<model::Asset> ours;
    ours.reserve(tracked_.size());
    for (const Tracked& entry : tracked_) ours.push_back(entry.asset);
    auto written = save_watchlist_change(settings_dir_, ours, change);
    // Our own write is known from here on: the next check does not take it for another process's change.
    file_stamp_ = watchlist_mtime(settings_dir_);
    if (!written) {
        notice_ = "could not save the watchlist: " + written.error().root();
        base::log::warn(log_target, "could not save the watchlist: {}", written.error().to_string());
        return false;
    }
    // What the file held besides our change (another process's adds and removes) is followed from now on.
    return adopt(std::move(*written));
}

bool Market::adopt(std::vector<model::Asset> listed) {
    const bool changed = reload(std::move(listed));
    if (changed) {
        if (!selected_ || find(*selected_) == nullptr) select_first();
        republish_lists();
    }
    return changed;
}

bool Market::reload_if_changed() {
    const auto stamp = watchlist_mtime(settings_dir_);
    if (stamp == file_stamp_) return false;
    file_stamp_ = stamp;
    WatchlistRead read = read_watchlist(settings_dir_);
    if (read.state == WatchlistRead::State::broken || read.state == WatchlistRead::State::unreadable) {
        // Most likely a hand edit in progress: keep following what we have until the file reads again. The stamp is
        // recorded, so this version of the file is reported once.
        base::log::warn(log_target, "ignoring {} until it can be read: {}", watchlist_path(settings_dir_).string(),
                        read.error ? read.error->to_string() : std::string("unknown error"));
        return false;
    }
    return adopt(std::move(read.assets));
}

bool Market::reload(std::vector<model::Asset> loaded) {
    const std::size_t before = tracked_.size();
    std::erase_if(tracked_, [&](const Tracked& entry) {
        return std::none_of(loaded.begin(), loaded.end(),
                            [&](const model::Asset& asset) { return asset.symbol == *entry.symbol; });
    });
    bool changed = tracked_.size() != before;
    for (model::Asset& asset : loaded) {
        if (find(asset.symbol) != nullptr) continue;  // keeps its engine, its own token and its Gate status
        track(std::move(asset));
        changed = true;
    }
    return changed;
}

std::vector<SharedSymbol> Market::gate_pass() {
    std::vector<SharedSymbol> due;
    for (const Tracked& entry : tracked_) {
        if (entry.gate && entry.gate->kind() == GateListing::Kind::Trading) continue;
        if (!gate_in_flight_.insert(*entry.symbol).second) continue;  // a check for it is still running
        due.push_back(entry.symbol);
    }
    return due;
}

void Market::on_gate(const std::string& symbol, base::Result<GateListing> result) {
    gate_in_flight_.erase(symbol);
    Tracked* entry = find(symbol);
    if (entry == nullptr) return;  // removed while the check ran
    if (!result) {
        base::log::warn(log_target, "Gate listing check for {} failed: {}", symbol, result.error().to_string());
        return;
    }
    const GateListing now = *result;
    if (!entry->gate) {
        if (now.kind() != GateListing::Kind::Trading) {
            entry->engine.push_event(model::EventKind::Listing, symbol + ": " + now.describe() + "; checking every " +
                                                                   base::format_int(gate_period_seconds) + " s");
        }
    } else if (*entry->gate != now) {
        entry->engine.push_event(model::EventKind::Listing,
                                 symbol + ": " + now.describe() + " (was: " + entry->gate->short_text() + ")");
    }
    entry->gate = now;
}

void Market::record_outcome(model::CommandTicket ticket) {
    if (ticket == 0) return;  // the sender does not follow this command's outcome
    outcomes_.push_back(model::CommandOutcome{ticket, notice_});
    if (outcomes_.size() > model::outcomes_kept) outcomes_.pop_front();
}

MarketSnapshot Market::snapshot(base::SteadyInstant now) {
    MarketSnapshot out;
    out.assets.reserve(tracked_.size());
    bool have_detail = false;
    for (Tracked& entry : tracked_) {
        entry.engine.tick(now);
        if (selected_ && *entry.symbol == *selected_) {
            out.detail = entry.engine.snapshot(now);  // with a symbol followed twice, the later entry wins
            have_detail = true;
        }
        const engine::EngineSummary summary = entry.engine.summary(now);
        model::AssetSummary row;
        row.symbol = entry.asset.symbol;
        row.mid = summary.mid;
        row.best_gross_bps = summary.best_gross_bps;
        row.venues_fresh = summary.venues_fresh;
        row.venues_listing = summary.venues_listing;
        row.jupiter = entry.asset.jupiter;
        row.gate = entry.gate;
        out.assets.push_back(std::move(row));
    }
    if (!have_detail) out.detail = model::Snapshot::empty();
    if (selected_) out.selected = *selected_;
    out.adding = adding_;
    out.notice = notice_;
    out.outcomes.assign(outcomes_.begin(), outcomes_.end());
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// The actor's task and the short-lived tasks it spawns.

Spawner spawner_for(base::async::Runtime& runtime) {
    return [&runtime](base::async::Task<void> task, std::string what) {
        runtime.spawn(std::move(task), std::move(what), log_target);
    };
}

namespace {

using base::async::QueueReceiver;
using base::async::QueueSender;
using base::async::Task;
using HttpClientPtr = std::shared_ptr<const base::net::HttpClient>;

// Without a runtime's spawner, a task still runs on a strand of its own beside the actor, though its runtime cannot
// cancel it at shutdown.
Spawner fallback_spawner(const base::async::Executor& like) {
    return [like](Task<void> task, std::string what) {
        auto& context = static_cast<net::io_context&>(net::query(like, net::execution::context));
        net::co_spawn(net::make_strand(context), std::move(task), [what = std::move(what)](std::exception_ptr error) {
            if (error) base::log::error(log_target, "{} failed: {}", what, exception_text(error));
        });
    };
}

// One token lookup: exactly one result, whatever happens on the way.
Task<void> lookup_task(std::string symbol, std::shared_ptr<jupiter::JupiterApi> jupiter, HttpClientPtr client,
                       QueueSender<LookupResult> results) {
    LookupOutcome outcome = base::fail("token lookup did not finish");
    try {
        outcome = co_await lookup_token(*jupiter, client, symbol);
    } catch (...) {
        outcome = base::fail(exception_text(std::current_exception()));
    }
    try {
        LookupResult item{std::move(symbol), std::move(outcome)};
        co_await results.send(std::move(item));  // false when the actor has gone: the result is dropped
    } catch (...) {
    }
}

// One Gate check: exactly one result, whatever happens on the way.
Task<void> gate_task(HttpClientPtr client, SharedSymbol symbol, QueueSender<GateResult> results) {
    base::Result<GateListing> outcome = base::fail("Gate check did not finish");
    try {
        outcome = co_await listings::check(client, *symbol);
    } catch (...) {
        outcome = base::fail(exception_text(std::current_exception()));
    }
    try {
        GateResult item{std::move(symbol), std::move(outcome)};
        co_await results.send(std::move(item));
    } catch (...) {
    }
}

HttpClientPtr make_client() {
    try {
        base::net::HttpClientOptions options;
        options.timeout = request_limit;
        options.max_body = reply_cap;
        return std::make_shared<const base::net::HttpClient>(options);
    } catch (...) {
        return std::make_shared<const base::net::HttpClient>();
    }
}

// The actor's loop reads one inbox. Each source has a small task that moves its items into the inbox in arrival order,
// and each timer a task that posts its ticks there; a source with items waiting gets its turn behind the others
// (the inbox serves waiting senders first come, first served), so a busy feed cannot starve commands or the
// snapshot. The actor itself only ever waits on the inbox.
enum class Tick { snapshot, gate, file_check };
enum class Source { events, commands };
struct SourceClosed {
    Source source;
};
using InboxItem = std::variant<MarketEvent, MarketCmd, LookupResult, GateResult, Tick, SourceClosed>;

constexpr std::size_t inbox_capacity = 16;

// Moves every item of a source into the inbox; tells the actor when the source has closed (every sender gone).
template <class T>
Task<void> pump(std::shared_ptr<QueueReceiver<T>> source, QueueSender<InboxItem> inbox,
                std::optional<Source> report_close) {
    for (;;) {
        std::optional<T> item = co_await source->recv();
        if (!item) {
            if (report_close) {
                InboxItem closed = SourceClosed{*report_close};
                co_await inbox.send(std::move(closed));
            }
            co_return;
        }
        InboxItem next = std::move(*item);
        const bool delivered = co_await inbox.send(std::move(next));
        if (!delivered) co_return;  // the actor has ended
    }
}

// Posts a timer's ticks. The first comes at once. A `skip` timer drops missed ticks and stays on its grid; the others
// come one full period after a late tick.
Task<void> ticker(QueueSender<InboxItem> inbox, Tick tick, std::chrono::nanoseconds period, bool skip) {
    auto next = base::SteadyClock::now();
    for (;;) {
        const auto now = base::SteadyClock::now();
        if (next > now) co_await base::async::sleep_for(next - now);
        InboxItem item = tick;
        const bool delivered = co_await inbox.send(std::move(item));
        if (!delivered) co_return;
        const auto after = base::SteadyClock::now();
        if (skip) {
            next += period;
            if (next <= after) next += period * ((after - next) / period + 1);
        } else {
            next = std::max(next + period, after + period);
        }
    }
}

}  // namespace

Task<void> run(EngineConfig cfg, std::shared_ptr<jupiter::JupiterApi> jupiter, QueueReceiver<MarketCmd> commands,
               base::async::WatchSender<MarketSnapshot> snapshots, MarketSetup setup) {
    const auto executor = co_await net::this_coro::executor;
    const Spawner spawn = setup.spawn ? setup.spawn : fallback_spawner(executor);

    // 1-2. The feed channels, and the feeds with the only senders of the event queue.
    auto [event_tx, event_rx] = base::async::make_queue<MarketEvent>(event_queue_capacity);
    auto [symbols_tx, symbols_rx] = base::async::make_watch(model::FollowedSymbols{});
    auto [tokens_tx, tokens_rx] = base::async::make_watch(model::FollowedTokens{});
    if (setup.launch_feeds) {
        try {
            setup.launch_feeds(
                FeedChannels{spawn, executor, std::move(event_tx), std::move(symbols_rx), std::move(tokens_rx), jupiter});
        } catch (...) {
            base::log::error(log_target, "starting the feeds failed: {}", exception_text(std::current_exception()));
        }
    } else {
        QueueSender<MarketEvent> dropped = std::move(event_tx);
    }

    // 3-6. The state, the watchlist and the first lists for the feeds.
    Market market(cfg, jupiter, setup.settings_dir, std::move(symbols_tx), std::move(tokens_tx));
    market.start();

    // 7. Result queues, the HTTP client, the timers; then the loop.
    auto [lookup_tx, lookup_rx] = base::async::make_queue<LookupResult>(lookup_queue_capacity);
    const HttpClientPtr client = make_client();
    auto [gate_tx, gate_rx] = base::async::make_queue<GateResult>(gate_queue_capacity);

    auto [inbox_tx, inbox_rx] = base::async::make_queue<InboxItem>(inbox_capacity);
    auto events = std::make_shared<QueueReceiver<MarketEvent>>(std::move(event_rx));
    auto command_source = std::make_shared<QueueReceiver<MarketCmd>>(std::move(commands));
    auto lookups = std::make_shared<QueueReceiver<LookupResult>>(std::move(lookup_rx));
    auto gates = std::make_shared<QueueReceiver<GateResult>>(std::move(gate_rx));
    spawn(pump(events, inbox_tx, Source::events), "market events");
    spawn(pump(command_source, inbox_tx, Source::commands), "market commands");
    spawn(pump(lookups, inbox_tx, std::nullopt), "token lookup results");
    spawn(pump(gates, inbox_tx, std::nullopt), "Gate check results");
    spawn(ticker(inbox_tx, Tick::snapshot, setup.snapshot_every, true), "snapshot timer");
    spawn(ticker(inbox_tx, Tick::gate, setup.gate_every, false), "Gate timer");
    spawn(ticker(inbox_tx, Tick::file_check, setup.file_check_every, true), "file-check timer");
    { QueueSender<InboxItem> done = std::move(inbox_tx); }

    const auto check_gate = [&] {
        for (SharedSymbol& symbol : market.gate_pass()) {
            spawn(gate_task(client, symbol, gate_tx), "Gate check for " + *symbol);
        }
    };

    for (;;) {
        std::optional<InboxItem> item = co_await inbox_rx.recv();
        if (!item) break;
        if (auto* closed = std::get_if<SourceClosed>(&*item)) {
            (void)closed;  // the command queue or the event queue: either ends the actor
            break;
        }
        if (auto* event = std::get_if<MarketEvent>(&*item)) {
            market.route(*event);
        } else if (auto* command = std::get_if<MarketCmd>(&*item)) {
            if (auto* add = std::get_if<MarketCmd::Add>(&command->value)) {
                if (auto symbol = market.begin_add(add->text, command->ticket)) {
                    spawn(lookup_task(*symbol, jupiter, client, lookup_tx), "token lookup for " + *symbol);
                }
            } else if (auto* remove = std::get_if<MarketCmd::Remove>(&command->value)) {
                if (market.remove(remove->symbol, command->ticket)) check_gate();
            } else if (auto* select = std::get_if<MarketCmd::Select>(&command->value)) {
                market.select(select->symbol, command->ticket);
            }
        } else if (auto* lookup = std::get_if<LookupResult>(&*item)) {
            market.finish_add(lookup->symbol, std::move(lookup->result));
            check_gate();
        } else if (auto* gate = std::get_if<GateResult>(&*item)) {
            if (gate->symbol) market.on_gate(*gate->symbol, std::move(gate->result));
        } else if (auto* tick = std::get_if<Tick>(&*item)) {
            switch (*tick) {
                case Tick::snapshot:
                    snapshots.send(market.snapshot(base::SteadyClock::now()));
                    break;
                case Tick::gate:
                    check_gate();
                    break;
                case Tick::file_check:
                    if (market.reload_if_changed()) check_gate();
                    break;
            }
        }
    }

    // Let go of every source now, so that the feeds find the event queue closed and the command senders theirs, even
    // while the pumps are still parked on them.
    events->close();
    command_source->close();
    lookups->close();
    gates->close();
}

}  // namespace veltrano_core::market
