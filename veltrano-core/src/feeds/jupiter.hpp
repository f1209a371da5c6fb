#pragma once
// The Jupiter quote poller: Jupiter has no websocket, so one followed token after another is quoted over HTTP (what
// 100 USDT buys, and what selling that back returns) and the round trip becomes a bid and an ask in USDT. It paces
// itself by the shared Jupiter request budget, never waits on it (a reserve of 10 requests a minute stays for token
// lookups and trading), and pauses the whole poller on rate limits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"
#include "veltrano-core/src/feeds/session.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/model.hpp"

namespace veltrano_core::feeds::jupiter {

inline constexpr std::string_view log_target = "veltrano_core::feeds::jupiter";
inline constexpr std::string_view usdt_mint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
inline constexpr std::uint64_t buy_amount = 100'000'000;  // 100 USDT in units of 10^-6
inline constexpr double buy_value = 100.0;
inline constexpr double usdt_scale = 1'000'000.0;
inline constexpr std::string_view slippage_bps = "50";
inline constexpr std::string_view quote_path = "/swap/v1/quote";

struct PollerSettings {
    std::optional<Duration> poll_every;  // the budget's interval per token (feed_poll_every) when absent
    Duration first_pause = std::chrono::seconds(15);  // rate-limit pause, doubled after each one
    Duration max_pause = std::chrono::seconds(120);
    std::chrono::milliseconds http_timeout{5'000};
    std::size_t max_body = 1u << 20;  // a quote takes a few kB
    const base::Clock* clock = &base::system_clock();
    Sleeper sleep;  // the rate-limit pause; the runtime's timer when empty
};

// A failed quote request: the reply's status when there was one.
struct QuoteFailure {
    std::optional<long> status;
    base::Error error;
};

// One quote: the output amount in the output token's smallest units. An "outAmount" that is empty, negative, not all
// digits or too large reads as 0.
base::async::Task<std::variant<std::uint64_t, QuoteFailure>> quote_out(const veltrano_core::jupiter::JupiterApi& api,
                                                                      const base::net::HttpClient& client,
                                                                      std::string input_mint, std::string output_mint,
                                                                      std::uint64_t amount);

// Reads a quote reply's "outAmount" (the reply must be an object whose "outAmount" is a string).
base::Result<std::uint64_t> read_out_amount(std::string_view body);

// The poller task. Ends only when a send finds the event queue closed.
base::async::Task<void> run(std::shared_ptr<veltrano_core::jupiter::JupiterApi> api,
                            base::async::WatchReceiver<model::FollowedTokens> tokens,
                            base::async::QueueSender<model::MarketEvent> events, PollerSettings settings = {});

}  // namespace veltrano_core::feeds::jupiter
