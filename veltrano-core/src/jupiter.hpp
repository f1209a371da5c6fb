#pragma once
// The process's one access to Jupiter's HTTP interfaces: the base address (keyless or keyed), the API key header, and
// the request budget per sliding minute that the token lookup, the quote poller and trading share. It holds no HTTP
// client: callers get a request back, complete it and send it with their own client.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.hpp"
#include "base/clock.hpp"
#include "base/net/http_client.hpp"

namespace veltrano_core::jupiter {

inline constexpr std::string_view keyless_base = "https://lite-api.jup.ag";
inline constexpr std::string_view keyed_base = "https://api.jup.ag";

inline constexpr std::uint32_t keyless_rpm = 30;
inline constexpr std::uint32_t keyed_rpm = 60;

// Drops the stamps that are 60 or more whole seconds old; stamps are in time order, oldest first.
void prune(std::deque<base::SteadyInstant>& stamps, base::SteadyInstant now);

class JupiterApi {
public:
    // How `take` waits; the runtime's timer unless a test gives its own.
    using Sleeper = std::function<base::async::Task<void>(std::chrono::nanoseconds)>;

    // The key is trimmed; an empty one counts as none. The rate defaults to 30 keyless and 60 keyed; 0 becomes 1.
    static std::shared_ptr<JupiterApi> create(std::optional<std::string> key, std::optional<std::uint32_t> rpm,
                                              const base::Clock& clock = base::system_clock(), Sleeper sleep = {});

    JupiterApi(const JupiterApi&) = delete;
    JupiterApi& operator=(const JupiterApi&) = delete;

    // A GET or POST request for the base address followed by `path` ("/tokens/v2/search"), with the key header
    // (marked sensitive) when there is a key. Query, body, time limit and sending are the caller's.
    base::net::HttpRequest get(std::string_view path) const;
    base::net::HttpRequest post(std::string_view path) const;

    // Waits, without blocking a thread, until `n` more requests fit in the budget, then records them. Asking for more
    // than the whole budget takes the whole budget.
    base::async::Task<void> take(std::uint32_t n);
    // Records `n` requests and returns true only when `n` plus `reserve` fit now; never waits.
    bool try_take(std::uint32_t n, std::uint32_t reserve);
    // One attempt of `take`: nullopt when the requests were recorded, else how long until the oldest stamp expires.
    std::optional<std::chrono::nanoseconds> take_or_wait(std::uint32_t n);

    // The quote poller's interval per followed token: 60 s over half the budget left after a reserve of 10 (at least
    // 2 requests), never below 1 s.
    std::chrono::nanoseconds feed_poll_every() const;
    // "keyless · 30 req/min" or "API key · 60 req/min".
    std::string describe() const;

    bool has_key() const { return key_.has_value(); }
    const std::string& base() const { return base_; }
    std::uint32_t rpm() const { return rpm_; }
    // Requests recorded in the last minute (after pruning).
    std::size_t held();

private:
    JupiterApi(std::optional<std::string> key, std::optional<std::uint32_t> rpm, const base::Clock& clock,
               Sleeper sleep);
    base::net::HttpRequest request(base::net::Method method, std::string_view path) const;

    std::optional<std::string> key_;
    std::string base_;
    std::uint32_t rpm_;
    const base::Clock* clock_;
    Sleeper sleep_;
    std::mutex mutex_;  // guards stamps_ only; never held across a wait
    std::deque<base::SteadyInstant> stamps_;
};

}  // namespace veltrano_core::jupiter
