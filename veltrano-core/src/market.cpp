#include "veltrano-core/src/market.hpp"

#include <algorithm>
#include <exception>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    : cfg(cfg_in),
      jupiter(std::move(jupiter_in)),
      settings_dir_(std::move(settings_dir)),
      symbols_tx_(std::move(symbols_tx)),
      tokens_tx_(std::move(tokens_tx)),
      clock_(&clock) {
    feed_states.fill(ConnState::Connecting);
}

void Market::start() {
    // The stamp first: a write that lands between the two reads is then seen as a change at the next check.
    file_mtime = watchlist_mtime(settings_dir_);
    WatchlistRead read = read_watchlist(settings_dir_);
    if (read.state == WatchlistRead::State::broken) {
        base::log::warn(log_target, "could not read {}: {}", watchlist_path(settings_dir_).string(),
                        read.error ? read.error->to_string() : std::string("unknown error"));
        keep_broken_watchlist(settings_dir_);
    }
    for (model::Asset& asset : read.assets) track(std::move(asset));
    select_first();
    republish_lists();
}

Tracked* Market::find(std::string_view symbol) {
    for (Tracked& entry : tracked) {
        if (*entry.symbol == symbol) return &entry;
    }
    return nullptr;
}

void Market::select_first() { selected = tracked.empty() ? nullptr : tracked.front().symbol; }

void Market::route(const MarketEvent& event) {
    if (const auto* status = std::get_if<MarketEvent::FeedStatus>(&event.value)) {
        feed_states[model::index_of(status->venue)] = status->state;
        for (Tracked& entry : tracked) entry.engine.on_feed_status(status->venue, status->state);
        return;
    }
    const auto& quote = std::get<MarketEvent::Quote>(event.value);
    if (!quote.asset) return;
    // A quote still queued for a removed asset finds nobody and is dropped.
    if (Tracked* entry = find(*quote.asset)) entry->engine.on_quote(quote.quote);
}

void Market::track(model::Asset asset) {
    engine::Engine engine(cfg, *clock_);
    for (Venue venue : model::all_venues) engine.on_feed_status(venue, feed_states[model::index_of(venue)]);
    if (!asset.jupiter) engine.set_unlisted(Venue::Jupiter, true);
    SharedSymbol symbol = model::make_symbol(asset.symbol);
    tracked.push_back(Tracked{std::move(engine), std::nullopt, std::move(asset), std::move(symbol)});
}

void Market::republish_lists() {
    model::FollowedSymbols symbols;
    model::FollowedTokens tokens;
    symbols.reserve(tracked.size());
    for (const Tracked& entry : tracked) {
        symbols.push_back(entry.symbol);
        if (entry.asset.jupiter) tokens.push_back(model::FollowedToken{entry.symbol, *entry.asset.jupiter});
    }
    symbols_tx_.send(std::move(symbols));
    // The poller quotes one token per tick, so each token is refreshed once per (interval x tokens).
    const auto span = jupiter->feed_poll_every() * static_cast<std::int64_t>(std::max<std::size_t>(1, tokens.size()));
    cfg.jupiter_poll = span;
    for (Tracked& entry : tracked) entry.engine.set_jupiter_poll(span);
    tokens_tx_.send(std::move(tokens));
}

std::optional<std::string> Market::begin_add(std::string_view text) {
    if (adding) {
        notice = "Still adding the previous symbol";
        return std::nullopt;
    }
    auto normalized = normalize_symbol(text);
    if (auto* message = std::get_if<SymbolMessage>(&normalized)) {
        notice = std::move(message->text);
        return std::nullopt;
    }
    std::string symbol = std::get<std::string>(std::move(normalized));
    if (Tracked* entry = find(symbol)) {
        notice = symbol + " is already in the list";
        selected = entry->symbol;
        return std::nullopt;
    }
    notice.reset();
    adding = symbol;
    return symbol;
}

void Market::finish_add(const std::string& symbol, LookupOutcome result) {
    adding.reset();
    notice.reset();
    // The other process may have added it meanwhile, and the file check adopted it: select it, never follow it twice.
    if (Tracked* entry = find(symbol)) {
        selected = entry->symbol;
        return;
    }
    std::optional<model::JupToken> token;
    if (result) {
        token = std::move(*result);
    } else {
        notice = symbol + " added without Jupiter: token lookup failed (" +
                 base::log::cap_outside_text(result.error().to_string()) + ")";
    }
    base::log::info(log_target, "watching {} ({})", symbol,
                    token ? "Jupiter: " + base::log::cap_outside_text(token->name) : std::string("no Solana token"));
    track(model::Asset{symbol, std::move(token)});
    selected = tracked.back().symbol;
    republish_lists();
    save();
}

void Market::remove(std::string_view symbol) {
    notice.reset();
    std::erase_if(tracked, [&](const Tracked& entry) { return *entry.symbol == symbol; });
    if (selected && *selected == symbol) select_first();
    republish_lists();
    save();
}

void Market::select(std::string_view symbol) {
    if (Tracked* entry = find(symbol)) {
        selected = entry->symbol;
        notice.reset();
    }
}

void Market::save() {
    std::vector<model::Asset> assets;
    assets.reserve(tracked.size());
    for (const Tracked& entry : tracked) assets.push_back(entry.asset);
    if (auto written = write_watchlist(settings_dir_, assets); !written) {
        notice = "could not save the watchlist: " + written.error().root();
        base::log::warn(log_target, "could not save the watchlist: {}", written.error().to_string());
    }
    // Our own write is known from here on: the next check does not take it for another process's change.
    file_mtime = watchlist_mtime(settings_dir_);
}

bool Market::reload_if_changed() {
    const auto stamp = watchlist_mtime(settings_dir_);
    if (stamp == file_mtime) return false;
    file_mtime = stamp;
    WatchlistRead read = read_watchlist(settings_dir_);
    if (read.state == WatchlistRead::State::broken) {
        // Most likely a hand edit in progress: keep following what we have until the file reads again. The stamp is
        // recorded, so this version of the file is reported once.
        base::log::warn(log_target, "ignoring {} until it can be read: {}", watchlist_path(settings_dir_).string(),
                        read.error ? read.error->to_string() : std::string("unknown error"));
        return false;
    }
    const bool changed = reload(std::move(read.assets));
    if (changed) {
        if (!selected || find(*selected) == nullptr) select_first();
        republish_lists();
    }
    return changed;
}

bool Market::reload(std::vector<model::Asset> loaded) {
    const std::size_t before = tracked.size();
    std::erase_if(tracked, [&](const Tracked& entry) {
        return std::none_of(loaded.begin(), loaded.end(),
                            [&](const model::Asset& asset) { return asset.symbol == *entry.symbol; });
    });
    bool changed = tracked.size() != before;
    for (model::Asset& asset : loaded) {
        if (find(asset.symbol) != nullptr) continue;  // keeps its engine, its own token and its Gate status
        track(std::move(asset));
        changed = true;
    }
    return changed;
}

std::vector<SharedSymbol> Market::gate_pass() {
    std::vector<SharedSymbol> due;
    for (const Tracked& entry : tracked) {
        if (entry.gate && entry.gate->kind() == GateListing::Kind::Trading) continue;
        if (!gate_in_flight.insert(*entry.symbol).second) continue;  // a check for it is still running
        due.push_back(entry.symbol);
    }
    return due;
}

void Market::on_gate(const std::string& symbol, base::Result<GateListing> result) {
    gate_in_flight.erase(symbol);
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

MarketSnapshot Market::snapshot(base::SteadyInstant now) {
    MarketSnapshot out;
    out.assets.reserve(tracked.size());
    bool have_detail = false;
    for (Tracked& entry : tracked) {
        entry.engine.tick(now);
        if (selected && *entry.symbol == *selected) {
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
    if (selected) out.selected = *selected;
    out.adding = adding;
    out.notice = notice;
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// The actor's task and the short-lived tasks it spawns.

namespace {

using base::async::QueueReceiver;
using base::async::QueueSender;
using base::async::Task;
using HttpClientPtr = std::shared_ptr<const base::net::HttpClient>;

// Starts a task on a strand of its own on the runtime that runs `like`, so it runs beside the actor, not inside it.
void spawn_beside(const base::async::Executor& like, Task<void> task) {
    auto& context = static_cast<net::io_context&>(net::query(like, net::execution::context));
    net::co_spawn(net::make_strand(context), std::move(task), net::detached);
}

// One token lookup: exactly one result, whatever happens on the way.
Task<void> lookup_task(std::string symbol, std::shared_ptr<jupiter::JupiterApi> jupiter, HttpClientPtr client,
                       QueueSender<LookupResult> results) {
    LookupOutcome outcome = base::fail("token lookup did not finish");
    try {
        outcome = co_await lookup_token(*jupiter, *client, symbol);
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
        outcome = co_await listings::check(*client, *symbol);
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
        return std::make_shared<const base::net::HttpClient>(options);
    } catch (...) {
        return std::make_shared<const base::net::HttpClient>();
    }
}

// A periodic deadline. `skip` timers drop missed ticks and stay on their grid; the others restart one period after a
// late tick.
struct Ticker {
    base::SteadyInstant next;
    std::chrono::nanoseconds period;
    bool skip;

    bool due(base::SteadyInstant now) const { return now >= next; }
    void advance(base::SteadyInstant now) {
        if (!skip) {
            next = std::max(next + period, now + period);
            return;
        }
        next += period;
        if (next <= now) next += period * ((now - next) / period + 1);
    }
};

// Whichever source woke the actor.
struct EventReady {
    std::optional<MarketEvent> event;
};
struct CommandReady {
    std::optional<MarketCmd> command;
};
struct LookupReady {
    std::optional<LookupResult> result;
};
struct GateReady {
    std::optional<GateResult> result;
};
struct TimerReady {};
using Wake = std::variant<EventReady, CommandReady, LookupReady, GateReady, TimerReady>;
// Boxed, so that the race below yields one alternative per waker rather than merging their variants.
struct Woken {
    Wake wake;
};

Task<Woken> next_event(QueueReceiver<MarketEvent>& queue) {
    auto event = co_await queue.recv();
    co_return Woken{EventReady{std::move(event)}};
}
Task<Woken> next_command(QueueReceiver<MarketCmd>& queue) {
    auto command = co_await queue.recv();
    co_return Woken{CommandReady{std::move(command)}};
}
Task<Woken> next_lookup(QueueReceiver<LookupResult>& queue) {
    auto result = co_await queue.recv();
    co_return Woken{LookupReady{std::move(result)}};
}
Task<Woken> next_gate(QueueReceiver<GateResult>& queue) {
    auto result = co_await queue.recv();
    co_return Woken{GateReady{std::move(result)}};
}
Task<Woken> next_timer(net::steady_timer& timer, base::SteadyInstant at) {
    timer.expires_at(at);
    co_await timer.async_wait(net::use_awaitable);
    co_return Woken{TimerReady{}};
}

// Waits for the first of the five wakers. They are started in a rotating order so that, when several are ready at
// once, each gets its turn to win; the losers are cancelled without taking anything from their queues.
Task<Wake> first_of(std::array<Task<Woken>, 5> wakers, std::size_t rotation) {
    using namespace net::experimental::awaitable_operators;
    std::array<Task<Woken>, 5> ordered;
    for (std::size_t i = 0; i < wakers.size(); ++i) ordered[i] = std::move(wakers[(i + rotation) % wakers.size()]);
    auto won = co_await (std::move(ordered[0]) || std::move(ordered[1]) || std::move(ordered[2]) ||
                         std::move(ordered[3]) || std::move(ordered[4]));
    co_return std::visit([](Woken& woken) { return std::move(woken.wake); }, won);
}

}  // namespace

Task<void> run(EngineConfig cfg, std::shared_ptr<jupiter::JupiterApi> jupiter, QueueReceiver<MarketCmd> commands,
               base::async::WatchSender<MarketSnapshot> snapshots, MarketSetup setup) {
    const auto executor = co_await net::this_coro::executor;

    auto [event_tx, event_rx] = base::async::make_queue<MarketEvent>(event_queue_capacity);
    auto [symbols_tx, symbols_rx] = base::async::make_watch(model::FollowedSymbols{});
    auto [tokens_tx, tokens_rx] = base::async::make_watch(model::FollowedTokens{});
    if (setup.launch_feeds) {
        try {
            // The feeds get the only senders of the event queue.
            setup.launch_feeds(FeedChannels{executor, std::move(event_tx), std::move(symbols_rx),
                                            std::move(tokens_rx), jupiter});
        } catch (...) {
            base::log::error(log_target, "starting the feeds failed: {}", exception_text(std::current_exception()));
        }
    } else {
        QueueSender<MarketEvent> dropped = std::move(event_tx);
    }

    Market market(cfg, jupiter, setup.settings_dir, std::move(symbols_tx), std::move(tokens_tx));
    market.start();

    auto [lookup_tx, lookup_rx] = base::async::make_queue<LookupResult>(lookup_queue_capacity);
    const HttpClientPtr client = make_client();
    auto [gate_tx, gate_rx] = base::async::make_queue<GateResult>(gate_queue_capacity);

    const auto start = base::SteadyClock::now();
    Ticker snapshot_timer{start, setup.snapshot_every, true};
    Ticker gate_timer{start, setup.gate_every, false};
    Ticker file_timer{start, setup.file_check_every, true};
    net::steady_timer timer(executor);
    std::minstd_rand random(std::random_device{}());

    const auto check_gate = [&] {
        for (SharedSymbol& symbol : market.gate_pass()) spawn_beside(executor, gate_task(client, std::move(symbol), gate_tx));
    };

    for (;;) {
        // Due timers are handled first, one per turn, in a random order among themselves; queues are raced below.
        const auto now = base::SteadyClock::now();
        std::array<Ticker*, 3> tickers{&snapshot_timer, &gate_timer, &file_timer};
        const std::size_t first_timer = random() % tickers.size();
        const bool queue_first = random() % 7 < 4;  // four of the seven sources are queues
        Ticker* due = nullptr;
        for (std::size_t i = 0; i < tickers.size() && !queue_first; ++i) {
            Ticker* ticker = tickers[(first_timer + i) % tickers.size()];
            if (ticker->due(now)) {
                due = ticker;
                break;
            }
        }
        if (due == nullptr) {
            const auto next_due = std::min({snapshot_timer.next, gate_timer.next, file_timer.next});
            const std::size_t rotation = random() % 5;
            // Built before the await: g++ 12 mishandles temporaries with destructors inside a co_await expression.
            std::array<Task<Woken>, 5> wakers{next_event(event_rx), next_command(commands), next_lookup(lookup_rx),
                                              next_gate(gate_rx), next_timer(timer, next_due)};
            Wake wake = co_await first_of(std::move(wakers), rotation);
            if (auto* ready = std::get_if<EventReady>(&wake)) {
                if (!ready->event) break;  // every feed has gone
                market.route(*ready->event);
                continue;
            }
            if (auto* ready = std::get_if<CommandReady>(&wake)) {
                if (!ready->command) break;  // every command sender has gone
                std::visit(
                    [&](auto& command) {
                        using Command = std::decay_t<decltype(command)>;
                        if constexpr (std::is_same_v<Command, MarketCmd::Add>) {
                            if (auto symbol = market.begin_add(command.text)) {
                                spawn_beside(executor, lookup_task(std::move(*symbol), jupiter, client, lookup_tx));
                            }
                        } else if constexpr (std::is_same_v<Command, MarketCmd::Remove>) {
                            market.remove(command.symbol);
                        } else {
                            market.select(command.symbol);
                        }
                    },
                    ready->command->value);
                continue;
            }
            if (auto* ready = std::get_if<LookupReady>(&wake)) {
                if (ready->result) {
                    market.finish_add(ready->result->symbol, std::move(ready->result->result));
                    check_gate();
                }
                continue;
            }
            if (auto* ready = std::get_if<GateReady>(&wake)) {
                if (ready->result && ready->result->symbol) {
                    market.on_gate(*ready->result->symbol, std::move(ready->result->result));
                }
                continue;
            }
            // The timer woke us: pick up the due timer next turn.
            const auto after = base::SteadyClock::now();
            for (std::size_t i = 0; i < tickers.size(); ++i) {
                Ticker* ticker = tickers[(first_timer + i) % tickers.size()];
                if (ticker->due(after)) {
                    due = ticker;
                    break;
                }
            }
            if (due == nullptr) continue;
        }
        const auto handled_at = base::SteadyClock::now();
        if (due == &snapshot_timer) {
            snapshots.send(market.snapshot(handled_at));
        } else if (due == &gate_timer) {
            check_gate();
        } else if (market.reload_if_changed()) {
            check_gate();
        }
        due->advance(handled_at);
    }
}

}  // namespace veltrano_core::market
