/*
 * Holds the feed session's non-template helpers: wall milliseconds, a tick turned into a quote
 * with its network delay, the pause sleep, and the cancellation test.
 */
#include "veltrano-core/src/feeds/session.hpp"

#include <boost/asio/error.hpp>

namespace veltrano_core::feeds {

std::int64_t unix_ms(base::WallInstant now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A clock before the epoch gives 0, so the delay then becomes minus the venue's time.
    return ms < 0 ? 0 : ms;
}

model::Quote quote_from_tick(model::Venue venue, const FeedTick& tick, const base::Clock& clock) {
    model::Quote quote;
    if (tick.ts_ms) {
        // Exact in 128 bits, then to double: a venue's absurd time cannot overflow the subtraction.
        const __int128 delay = static_cast<__int128>(unix_ms(clock.wall_now())) - *tick.ts_ms;
        // For example, wall 1000500 ms minus a venue time of 1000420 gives 80 ms. With no venue
        // time, `network_ms` is not set.
        quote.network_ms = static_cast<double>(delay);
    }
    quote.received = clock.steady_now();
    quote.bid = tick.bid;
    quote.ask = tick.ask;
    quote.venue = venue;
    return quote;
}

namespace detail {

base::async::Task<void> sleep_or(const Sleeper& sleep, Duration duration) {
    if (sleep) {
        // A supplied sleeper replaces the runtime timer.
        co_await sleep(duration);
    } else {
        co_await base::async::sleep_for(duration);
    }
}

bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        // Only `operation_aborted` counts. Other errors return false, so `run` logs them instead
        // of rethrowing.
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace detail
}  // namespace veltrano_core::feeds
