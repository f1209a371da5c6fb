#pragma once
// Binance's public spot stream: one bookTicker stream per market, subscribed together in one text; no keep-alive
// text and no exchange time in the updates.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::binance {

struct Binance : FeedDefaults<Binance> {
    static constexpr model::Venue VENUE = model::Venue::Binance;
    static constexpr std::string_view URL = "wss://stream.binance.com:9443/ws";

    // "SOL" -> "SOLUSDT".
    std::string market(std::string_view asset) const;
    // One compact text for every market: {"id":1,"method":"SUBSCRIBE","params":["solusdt@bookTicker",...]}.
    std::vector<std::string> subscribe_msgs(std::span<const std::string> markets) const;
    // A bookTicker update ({"s","b","a"}) to a tick without exchange time; anything else to nothing.
    std::optional<FeedTick> parse(std::string_view text);
};

}  // namespace veltrano_core::feeds::binance
