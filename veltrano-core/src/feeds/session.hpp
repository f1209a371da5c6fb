#pragma once
// The feed task, written once over the adapter: one websocket session after another to the venue, subscriptions for
// every followed market, keep-alive, an idle limit, reconnects with a growing pause, and the status events.
//
// Task (`run`):  Idle -> Connecting -> Live -> Ended -> Pausing -> Idle ...
//   - waits while the followed list is empty (ends when its sender is gone);
//   - sends Connecting, runs one session, logs how it ended, ends if the event queue is closed, sends Disconnected,
//     resets the adapter, sleeps the pause (1 s, doubled up to 30 s; back to 1 s after a session of more than 30 s).
// Session (`session`): connect, subscribe the followed markets, send Connected, then two halves on the task's strand:
// the reader turns frames into quotes; the keeper checks the idle limit against the last frame's instant, sends the
// keep-alive texts and follows the list's changes. Whichever ends first ends the session.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/net/websocket.hpp"
#include "veltrano-core/src/feeds/feed.hpp"
#include "veltrano-core/src/model.hpp"

// g++ 12 takes Asio's coroutine-frame allocator for a mismatched new/delete pair in every coroutine here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace veltrano_core::feeds {

inline constexpr std::string_view log_target = "veltrano_core::feeds";

using Duration = std::chrono::nanoseconds;
using Sleeper = std::function<base::async::Task<void>(Duration)>;

// The task's timings and clock. Production uses the defaults; tests shorten them.
struct SessionSettings {
    Duration idle_limit = std::chrono::seconds(15);     // no frame at all for this long ends the session
    Duration ping_every = std::chrono::seconds(20);     // keep-alive period, first one after Connected
    Duration first_pause = std::chrono::seconds(1);     // pause before reconnecting; doubled after each session
    Duration max_pause = std::chrono::seconds(30);
    Duration long_session = std::chrono::seconds(30);   // a session longer than this brings the pause back to the first
    const base::Clock* clock = &base::system_clock();   // instants of sessions and quotes, wall time for delays
    Sleeper sleep;                                      // the pause; the runtime's timer when empty
    base::net::WebSocketOptions socket;
    // The address to connect to; the adapter's URL when empty.
    std::string url;
};

// The pause before the next connection: the first pause, doubled after every session up to the maximum; a session
// that lasted strictly longer than `long_session` brings it back to the first.
class Backoff {
public:
    explicit Backoff(const SessionSettings& settings)
        : first_(settings.first_pause), max_(settings.max_pause), long_session_(settings.long_session),
          pause_(settings.first_pause) {}

    // The pause to sleep after a session of this length; the next one is doubled.
    Duration next(Duration session_lasted) {
        if (session_lasted > long_session_) pause_ = first_;
        const Duration now = pause_;
        pause_ = std::min(pause_ * 2, max_);
        return now;
    }

private:
    Duration first_, max_, long_session_, pause_;
};

// Market name -> followed symbol, for the markets subscribed on this connection and still followed.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using MarketMap = std::unordered_map<std::string, model::SharedSymbol, TextHash, std::equal_to<>>;

// The subscription texts for the followed symbols whose markets this connection has not subscribed yet; records them
// in the map (the first symbol wins when two give one market). Symbols that are not 1 to 15 ASCII letters or digits
// are never subscribed.
template <Feed F>
std::vector<std::string> subscribe_new(const F& feed, MarketMap& markets, const model::FollowedSymbols& list) {
    std::vector<std::string> fresh;
    for (const auto& symbol : list) {
        if (!symbol || !subscribable_symbol(*symbol)) continue;
        std::string market = feed.market(*symbol);
        if (markets.contains(market)) continue;
        markets.emplace(market, symbol);
        fresh.push_back(std::move(market));
    }
    if (fresh.empty()) return {};
    return feed.subscribe_msgs(std::span<const std::string>(fresh));
}

// Wall-clock milliseconds since the Unix epoch, 0 before it.
std::int64_t unix_ms(base::WallInstant now);

// The quote of a tick received now. The delay is computed without overflow whatever time the venue wrote.
model::Quote quote_from_tick(model::Venue venue, const FeedTick& tick, const base::Clock& clock);

namespace detail {

base::async::Task<void> sleep_or(const Sleeper& sleep, Duration duration);
// Whether an exception is the runtime cancelling the task (which must unwind, not be handled).
bool is_cancellation(const std::exception_ptr& error);

// What the two halves of a session share. Both run on the task's strand, so plain fields are enough.
struct SessionPulse {
    // The reader last handed a quote over; with the socket's last frame, where the idle limit counts from.
    std::chrono::steady_clock::time_point handed_over = std::chrono::steady_clock::now();
    // The reader waits for room in the event queue: the idle limit does not run meanwhile.
    bool waiting_for_room = false;
};

inline bool is_followed(const model::FollowedSymbols& list, std::string_view symbol) {
    return std::any_of(list.begin(), list.end(), [&](const model::SharedSymbol& s) { return s && *s == symbol; });
}

// The reading half: every frame through the adapter, every tick of a subscribed market to the event queue. Ends with
// the connection (a close frame: success) or when the queue is closed. Nothing here waits on a timer or throws, so
// a frame costs a read, a parse, a lookup and a queue push.
template <Feed F>
base::async::Task<base::Status> read_quotes(F& feed, base::net::WebSocket& socket, const MarketMap& markets,
                                            const base::async::WatchReceiver<model::FollowedSymbols>& followed,
                                            base::async::QueueSender<model::MarketEvent>& events, SessionPulse& pulse,
                                            const base::Clock& clock) {
    using model::MarketEvent;
    while (true) {
        auto message = co_await socket.read();
        if (!message) co_return base::fail(std::move(message).error());
        std::optional<FeedTick> tick;
        switch (message->kind) {
            case base::net::FrameKind::close: co_return base::ok();
            case base::net::FrameKind::text: tick = feed.parse(message->data); break;
            case base::net::FrameKind::binary:
                tick = feed.parse_binary(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(message->data.data()), message->data.size()));
                break;
        }
        if (!tick) continue;
        const auto found = markets.find(tick->market);
        if (found == markets.end()) continue;  // never subscribed here, or no longer followed
        // A change of the followed list that the keeping half has not taken in yet: an asset dropped from it gets no
        // quote from here on, whichever half runs first.
        if (followed.has_changed() && !is_followed(followed.borrow(), *found->second)) continue;
        MarketEvent event(MarketEvent::Quote{quote_from_tick(F::VENUE, *tick, clock), found->second});
        pulse.waiting_for_room = true;
        const bool sent = co_await events.send(std::move(event));
        pulse.waiting_for_room = false;
        if (!sent) co_return base::fail("market event queue closed");
        pulse.handed_over = std::chrono::steady_clock::now();
    }
}

// The keeping half: the idle limit (one timer, re-armed only when it fires, against the last frame's instant), the
// keep-alive texts and the followed list's changes. It is the session's only writer after the subscriptions. Ending
// the session from here closes the socket, which ends the reader's pending read.
template <Feed F>
base::async::Task<base::Status> keep_session(F& feed, base::net::WebSocket& socket, MarketMap& markets,
                                             base::async::WatchReceiver<model::FollowedSymbols>& followed,
                                             const SessionSettings& settings, SessionPulse& pulse) {
    using namespace boost::asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    // Keep-alive: first tick one period from now; ticks missed while busy come at once, one after another.
    auto next_ping = feed.ping_msg() ? Clock::now() + settings.ping_every : Clock::time_point::max();
    // While the reader waits for room the limit is held back: it counts again from the last look at it.
    auto held_since = Clock::time_point::min();
    const auto idle_from = [&] { return std::max({socket.last_received(), pulse.handed_over, held_since}); };
    while (true) {
        const auto wake_at = std::min(idle_from() + settings.idle_limit, next_ping);
        auto woke = co_await (base::async::sleep_until(wake_at) || followed.changed());
        if (woke.index() == 0) {
            const auto now = Clock::now();
            if (pulse.waiting_for_room) {
                held_since = now;
            } else if (now >= idle_from() + settings.idle_limit) {
                socket.close();
                co_return base::fail("no data for " + short_duration(settings.idle_limit));
            }
            if (now >= next_ping) {
                next_ping += settings.ping_every;
                if (auto text = feed.ping_msg()) {
                    auto sent = co_await socket.send_text(std::move(*text));
                    if (!sent) {
                        socket.close();
                        co_return sent;
                    }
                }
            }
            continue;
        }
        if (!std::get<1>(woke)) {  // the market actor dropped the followed list
            socket.close();
            co_return base::ok();
        }
        model::FollowedSymbols list = followed.borrow_and_mark();
        // Forget markets no longer followed (their ticks are dropped from now on; nothing is unsubscribed), then
        // subscribe the new ones.
        std::unordered_set<std::string> wanted;
        for (const auto& symbol : list) {
            if (symbol) wanted.insert(feed.market(*symbol));
        }
        std::erase_if(markets, [&](const auto& entry) { return !wanted.contains(entry.first); });
        for (auto& text : subscribe_new(feed, markets, list)) {
            auto sent = co_await socket.send_text(std::move(text));
            if (!sent) {
                socket.close();
                co_return sent;
            }
        }
    }
}

}  // namespace detail

// One connection from connect to end. Success: the venue closed the connection, or the followed list's sender is
// gone. Errors carry the reason (connect, send, read, "no data for 15s", the event queue closed).
template <Feed F>
base::async::Task<base::Status> session(F& feed, base::async::WatchReceiver<model::FollowedSymbols>& followed,
                                        base::async::QueueSender<model::MarketEvent>& events,
                                        const SessionSettings& settings) {
    using namespace boost::asio::experimental::awaitable_operators;
    using model::MarketEvent;

    // 1. Connect: resolve, TCP, TLS with peer and host-name checks, websocket handshake.
    // (Arguments of co_await'ed calls are moved in from named values: g++ 12 destroys temporaries there twice.)
    std::string address = settings.url.empty() ? std::string(F::URL) : settings.url;
    auto connected = co_await base::net::WebSocket::connect(std::move(address), settings.socket);
    if (!connected) co_return base::fail(std::move(connected).error());
    base::net::WebSocket socket = std::move(*connected);

    // 2-4. Subscribe every followed market, each text as one frame.
    MarketMap markets;
    model::FollowedSymbols list = followed.borrow_and_mark();
    for (auto& text : subscribe_new(feed, markets, list)) {
        if (auto sent = co_await socket.send_text(std::move(text)); !sent) co_return sent;
    }

    // 5. Connected, once the subscriptions are out.
    MarketEvent connected_event(MarketEvent::FeedStatus{F::VENUE, model::ConnState::Connected});
    if (!co_await events.send(std::move(connected_event))) {
        co_return base::fail("market event queue closed");
    }

    // 6-7. The reader and the keeper run side by side until either ends the session; the other is then cancelled
    // (once per session, not per frame).
    detail::SessionPulse pulse;
    auto ended = co_await (detail::read_quotes(feed, socket, markets, followed, events, pulse, *settings.clock) ||
                           detail::keep_session(feed, socket, markets, followed, settings, pulse));
    if (ended.index() == 0) co_return std::move(std::get<0>(ended));
    co_return std::move(std::get<1>(ended));
}

// The feed task for one venue. Runs until the followed list's sender is gone while the list is empty, or the event
// queue is found closed after a session. Spawn it once per venue with its own adapter value and channel clones.
template <Feed F>
base::async::Task<void> run(F feed, base::async::WatchReceiver<model::FollowedSymbols> followed,
                            base::async::QueueSender<model::MarketEvent> events, SessionSettings settings = {}) {
    using model::ConnState;
    using model::MarketEvent;
    const std::string_view name = model::display_name(F::VENUE);
    Backoff backoff(settings);
    while (true) {
        // Idle: nothing happens while nothing is followed.
        if (followed.borrow_and_mark().empty()) {
            if (!co_await followed.changed()) co_return;
            continue;
        }

        MarketEvent connecting(MarketEvent::FeedStatus{F::VENUE, ConnState::Connecting});
        co_await events.send(std::move(connecting));
        const auto started = settings.clock->steady_now();
        base::Status outcome = base::ok();
        try {
            outcome = co_await session(feed, followed, events, settings);
        } catch (...) {
            if (detail::is_cancellation(std::current_exception())) throw;
            std::string what = "unexpected failure";
            try {
                throw;
            } catch (const std::exception& e) {
                what += ": ";
                what += e.what();
            } catch (...) {
            }
            outcome = base::fail(std::move(what));
        }
        if (outcome) {
            base::log::warn(log_target, "{} closed the connection", name);
        } else {
            base::log::warn(log_target, "{} feed error: {}", name, base::log::cap_outside_text(outcome.error().to_string()));
        }

        if (events.is_closed()) co_return;  // the market actor is gone
        MarketEvent disconnected(MarketEvent::FeedStatus{F::VENUE, ConnState::Disconnected});
        co_await events.send(std::move(disconnected));
        feed.reset();
        const auto pause = backoff.next(settings.clock->steady_now() - started);
        co_await detail::sleep_or(settings.sleep, pause);
    }
}

}  // namespace veltrano_core::feeds

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
