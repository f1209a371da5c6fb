#pragma once
// OKX's public stream, channel "bbo-tbt" (best bid and offer) per market, kept alive with the bare text "ping";
// pushes carry OKX's time in milliseconds as decimal text.

#include <optional>
#include <string>
#include <string_view>

#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::okx {

struct Okx : FeedDefaults<Okx> {
    static constexpr model::Venue VENUE = model::Venue::Okx;
    static constexpr std::string_view URL = "wss://ws.okx.com:8443/ws/v5/public";

    // "SOL" -> "SOL-USDT".
    std::string market(std::string_view asset) const;
    // {"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"SOL-USDT"}]}
    std::string subscribe_msg(std::string_view market) const;
    // "ping", not JSON.
    std::optional<std::string> ping_msg() const;
    // A push with "arg" and a first "data" element holding bids and asks, to a tick; anything else to nothing.
    std::optional<FeedTick> parse(std::string_view text);
};

}  // namespace veltrano_core::feeds::okx
