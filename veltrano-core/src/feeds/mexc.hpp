#pragma once
// MEXC's public spot stream: pushes are Protocol Buffers binary frames (text frames are never read). Subscribed per
// market to the aggregated book ticker at 10 ms; kept alive with MEXC's JSON ping.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::mexc {

struct Mexc : FeedDefaults<Mexc> {
    static constexpr model::Venue VENUE = model::Venue::Mexc;
    static constexpr std::string_view URL = "wss://wbs-api.mexc.com/ws";

    // "SOL" -> "SOLUSDT".
    std::string market(std::string_view asset) const;
    // {"method":"SUBSCRIPTION","params":["spot@public.aggre.bookTicker.v3.api.pb@10ms@SOLUSDT"]}
    std::string subscribe_msg(std::string_view market) const;
    // {"method":"PING"}
    std::optional<std::string> ping_msg() const;
    // A push with a book ticker to a tick with MEXC's send time; anything else to nothing.
    std::optional<FeedTick> parse_binary(std::span<const std::uint8_t> bytes);
};

}  // namespace veltrano_core::feeds::mexc
