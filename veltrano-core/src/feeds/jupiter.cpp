/*
 * Quotes Jupiter prices over HTTP and feeds them to the market actor. `run` ticks once per period,
 * picks the next followed token in turn and, when the shared Jupiter budget grants the two
 * requests, hands it to `Poller::turn`. The turn buys with a fixed USDT amount through
 * `quote_out`, sells the bought amount back, and derives an ask and a bid from the two amounts. It
 * sends a quote event, then a status event when the feed's state has changed; the rate-limit pause
 * and the last reported state carry over from turn to turn.
 */
#include "veltrano-core/src/feeds/jupiter.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/http_errors.hpp"

namespace veltrano_core::feeds::jupiter {

// The reply is a decoding error when it is not JSON, is not an object or has no string
// "outAmount". A string that parse_u64 refuses yields 0, not an error, and `turn` then logs no
// usable quote.
base::Result<std::uint64_t> read_out_amount(std::string_view body) {
    auto reply = base::json::parse(body, base::json::Duplicates::refuse_if_read);
    if (!reply) return base::fail(http_errors::decoding_error(std::move(reply).error()));
    if (!reply->is_object()) {
        return base::fail(http_errors::decoding_error(base::Error("invalid type: expected struct QuoteResponse")));
    }
    auto text = base::json::get_string(*reply, "outAmount");
    if (!text) {
        return base::fail(http_errors::decoding_error(std::move(text).error().context("struct QuoteResponse")));
    }
    std::string_view digits = *text;
    // A leading plus sign is dropped, so "+250" reads as 250.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    return base::parse_u64(digits).value_or(0);
}

base::async::Task<std::variant<std::uint64_t, QuoteFailure>> quote_out(const veltrano_core::jupiter::JupiterApi& api,
                                                                      const base::net::HttpClient& client,
                                                                      std::string input_mint, std::string output_mint,
                                                                      std::uint64_t amount) {
    using base::net::percent_encode;
    base::net::HttpRequest request = api.get(quote_path);
    request.url += "?inputMint=" + percent_encode(input_mint) + "&outputMint=" + percent_encode(output_mint) +
                   "&amount=" + base::format_uint(amount) + "&slippageBps=" + std::string(slippage_bps);
    // Taken before the request is moved into `send`, so that a status error carries the redacted
    // form.
    const std::string shown_url = base::net::redact_url(request.url);
    auto reply = co_await client.send(std::move(request));
    // Transport failures carry no status.
    if (!reply) co_return QuoteFailure{std::nullopt, std::move(reply).error()};
    // Only 400 to 599 count as status failures; any other status goes on to decoding, and a
    // decoding error also has no status, so `turn` treats it like a network failure.
    if (reply->status >= 400 && reply->status <= 599) {
        co_return QuoteFailure{reply->status, http_errors::status_error(reply->status, shown_url)};
    }
    auto out = read_out_amount(reply->body);
    if (!out) co_return QuoteFailure{std::nullopt, std::move(out).error()};
    co_return *out;
}

namespace {

using model::ConnState;
using model::MarketEvent;

// State shared by every turn of one poller task: the HTTP client, the current rate-limit pause and
// the last feed status sent.
struct Poller {
    std::shared_ptr<veltrano_core::jupiter::JupiterApi> api;
    base::async::QueueSender<MarketEvent> events;
    PollerSettings settings;
    base::net::HttpClient client;
    Duration pause;
    ConnState reported = ConnState::Connecting;  // never sent by the poller itself

    // One turn for one token. False when the event queue is closed.
    base::async::Task<bool> turn(const model::FollowedToken& followed) {
        const std::string& symbol = *followed.symbol;
        std::optional<ConnState> state;  // the turn's state; unchanged when empty

        // Failures of the second kind, and rate limits, stop the poller for a while.
        const auto failed = [&](const QuoteFailure& failure) -> base::async::Task<void> {
            const std::string text = base::log::cap_outside_text(failure.error.to_string());
            // A 4xx other than 429 is logged for this token alone and leaves `state` empty, so the
            // reported status stays as it was. Network, decoding, 5xx and 429 failures mark the
            // feed Disconnected.
            if (failure.status && *failure.status >= 400 && *failure.status <= 499 && *failure.status != 429) {
                base::log::warn(log_target, "Jupiter: {}: {}", symbol, text);
                co_return;
            }
            base::log::warn(log_target, "Jupiter quote failed: {}", text);
            if (failure.status == 429) {
                base::log::warn(log_target, "Jupiter rate limit: pausing {}", short_duration(pause));
                co_await detail::sleep_or(settings.sleep, pause);
                // With the default settings the pause goes 15 s, 30 s, 60 s, then 120 s, and stays
                // there until a usable quote resets it.
                pause = std::min(pause * 2, settings.max_pause);
            }
            state = ConnState::Disconnected;
        };

        // Arguments of co_await'ed calls are moved in from named values: g++ 12 destroys temporaries there twice.
        std::string buy_input(usdt_mint), buy_output = followed.token.mint;
        auto buy = co_await quote_out(*api, client, std::move(buy_input), std::move(buy_output), buy_amount);
        if (auto* failure = std::get_if<QuoteFailure>(&buy)) {
            co_await failed(*failure);
        } else if (const std::uint64_t bought = std::get<std::uint64_t>(buy); bought == 0) {
            base::log::warn(log_target, "Jupiter: no usable quote for {}", symbol);
        } else {
            std::string sell_input = followed.token.mint, sell_output(usdt_mint);
            auto sell = co_await quote_out(*api, client, std::move(sell_input), std::move(sell_output), bought);
            if (auto* failure = std::get_if<QuoteFailure>(&sell)) {
                co_await failed(*failure);
            } else {
                const std::uint64_t returned = std::get<std::uint64_t>(sell);
                // Example: with 9 decimals and bought = 2,000,000,000 the tokens come to 2.0, so
                // ask = 100 / 2 = 50; returned = 99,500,000 is 99.5 USDT, so bid = 99.5 / 2 =
                // 49.75.
                const double tokens = static_cast<double>(bought) / std::pow(10.0, followed.token.decimals);
                const double ask = buy_value / tokens;
                const double bid = (static_cast<double>(returned) / usdt_scale) / tokens;
                const auto usable = [](double price) { return std::isfinite(price) && price > 0; };
                // A zero sell result, or a price that is infinite, NaN or not positive, is only
                // logged and leaves `state` empty.
                if (returned == 0 || !usable(bid) || !usable(ask)) {
                    base::log::warn(log_target, "Jupiter: no usable quote for {}", symbol);
                } else {
                    pause = settings.first_pause;
                    model::Quote quote;
                    quote.received = settings.clock->steady_now();
                    quote.bid = bid;
                    quote.ask = ask;
                    quote.venue = model::Venue::Jupiter;
                    MarketEvent event(MarketEvent::Quote{quote, followed.symbol});
                    if (!co_await events.send(std::move(event))) {
                        co_return false;
                    }
                    state = ConnState::Connected;
                }
            }
        }

        // A status event goes out only on a change, so a run of failures sends Disconnected once.
        // Because `reported` starts at Connecting, the first turn that sets a state always sends
        // it.
        if (state && *state != reported) {
            reported = *state;
            MarketEvent status(MarketEvent::FeedStatus{model::Venue::Jupiter, reported});
            if (!co_await events.send(std::move(status))) {
                co_return false;
            }
        }
        co_return true;
    }
};

}  // namespace

// The loop has no exit of its own; it returns only when a turn finds the event queue closed.
base::async::Task<void> run(std::shared_ptr<veltrano_core::jupiter::JupiterApi> api,
                            base::async::WatchReceiver<model::FollowedTokens> tokens,
                            base::async::QueueSender<model::MarketEvent> events, PollerSettings settings) {
    const Duration period = settings.poll_every.value_or(api->feed_poll_every());
    Poller poller{api, std::move(events), settings,
                  base::net::HttpClient(base::net::HttpClientOptions{.timeout = settings.http_timeout,
                                                                    .max_body = settings.max_body}),
                  settings.first_pause};
    std::uint64_t counter = 0;
    auto due = std::chrono::steady_clock::now();  // the first tick is immediate
    while (true) {
        co_await base::async::sleep_until(due);
        // A late tick fires at once and the next one follows a period after it: late ticks are never made up.
        const auto fired = std::max(due, std::chrono::steady_clock::now());
        const model::FollowedTokens list = tokens.borrow();
        if (!list.empty()) {
            // The token is a copy, so the turn keeps it across its suspensions. With three tokens,
            // counters 0, 1, 2, 3 pick indexes 0, 1, 2, 0; a changed list goes on from the counter
            // modulo its new size.
            const model::FollowedToken followed = list[counter % list.size()];
            ++counter;
            // A turn makes two requests. When the budget refuses them the tick passes with no
            // request, but the counter has already moved on, so this token waits a full round.
            if (api->try_take(2, 10)) {
                if (!co_await poller.turn(followed)) co_return;
            }
        }
        // Example: with a 2 s period, a tick due at 10.0 s that fires at 10.3 s sets the next tick
        // for 12.3 s.
        due = fired + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    }
}

}  // namespace veltrano_core::feeds::jupiter
