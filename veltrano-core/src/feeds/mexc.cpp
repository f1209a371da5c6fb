/*
 * Adapts MEXC's stream to the feed framework: it builds the market name and the JSON subscribe and
 * ping texts, and turns decoded binary pushes into ticks.
 */
#include "veltrano-core/src/feeds/mexc.hpp"

#include "veltrano-core/src/feeds/json_scan.hpp"
#include "veltrano-core/src/feeds/mexc_proto.hpp"

namespace veltrano_core::feeds::mexc {

std::string Mexc::market(std::string_view asset) const {
    std::string market(asset);
    market += "USDT";
    return market;
}

std::string Mexc::subscribe_msg(std::string_view market) const {
    std::string text = R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.bookTicker.v3.api.pb@10ms@)";
    // The market is escaped into the JSON string, so a quote or backslash in it cannot break the
    // message.
    json::append_escaped(text, market);
    text += "\"]}";
    return text;
}

std::optional<std::string> Mexc::ping_msg() const { return std::string(R"({"method":"PING"})"); }

std::optional<FeedTick> Mexc::parse_binary(std::span<const std::uint8_t> bytes) {
    auto push = decode_push(bytes);
    // A frame that fails to decode is dropped just like a push without a book ticker.
    if (!push || !push->public_aggre_book_ticker) return std::nullopt;
    std::string_view market;
    if (push->symbol) {
        market = *push->symbol;  // even when empty
    } else {
        const auto at = push->channel.rfind('@');
        // Without a symbol the market is the part of the channel after its last '@':
        // "...@10ms@SOLUSDT" gives "SOLUSDT". A channel with no '@' is used whole.
        market = at == std::string_view::npos ? push->channel : push->channel.substr(at + 1);
    }
    return priced_tick(market, push->send_time, push->public_aggre_book_ticker->bid_price,
                       push->public_aggre_book_ticker->ask_price);
}

}  // namespace veltrano_core::feeds::mexc
