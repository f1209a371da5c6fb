#pragma once
// Gate's version-4 spot stream: the book-ticker channel per market, Gate's own ping, and updates that carry Gate's
// time in milliseconds. The subscribe and ping texts carry the current Unix seconds, so they are built at each call.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::gate {

struct Gate : FeedDefaults<Gate> {
    static constexpr model::Venue VENUE = model::Venue::Gate;
    static constexpr std::string_view URL = "wss://api.gateio.ws/ws/v4/";

    // The wall clock the texts are stamped from; tests hand in a manual one.
    const base::Clock* clock = &base::system_clock();

    // "SOL" -> "SOL_USDT".
    std::string market(std::string_view asset) const;
    // {"time":<unix seconds>,"channel":"spot.book_ticker","event":"subscribe","payload":["SOL_USDT"]}
    std::string subscribe_msg(std::string_view market) const;
    // {"time":<unix seconds>,"channel":"spot.ping"}
    std::optional<std::string> ping_msg() const;
    // A "spot.book_ticker" "update" to a tick with Gate's "time_ms"; anything else to nothing.
    std::optional<FeedTick> parse(std::string_view text);
};

}  // namespace veltrano_core::feeds::gate
