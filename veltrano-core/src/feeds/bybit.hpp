#pragma once
// Bybit's public spot stream, order book of depth 1. Its changes may carry one side only or clear a level without
// naming the next, so the adapter keeps the last known best bid and ask per market and yields a tick only while both
// are known. `reset` forgets them when a connection ends.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veltrano-core/src/feeds/feed.hpp"

namespace veltrano_core::feeds::bybit {

// What the best level of one side says.
struct Top {
    enum class Kind { no_information, cleared, price };
    Kind kind = Kind::no_information;
    double price = 0;
};

// The first level of a side as decimal texts, when the side has one.
struct LevelText {
    std::string_view price;
    std::string_view size;
};

// No level, or a size that is no number: no information. A size of zero: the side is cleared (the price is not read).
// Otherwise the price, when it reads as a number.
Top top(const std::optional<LevelText>& first);

struct Bybit : FeedDefaults<Bybit> {
    static constexpr model::Venue VENUE = model::Venue::Bybit;
    static constexpr std::string_view URL = "wss://stream.bybit.com/v5/public/spot";

    struct Sides {
        std::optional<double> bid;
        std::optional<double> ask;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Market name from the topic -> the best levels last known on this connection.
    std::unordered_map<std::string, Sides, TextHash, std::equal_to<>> books;

    // "SOL" -> "SOLUSDT".
    std::string market(std::string_view asset) const;
    // {"op":"subscribe","args":["orderbook.1.SOLUSDT"]}
    std::string subscribe_msg(std::string_view market) const;
    // {"op":"ping"}
    std::optional<std::string> ping_msg() const;
    // Merges an "orderbook.1." snapshot or change into the market's sides; a tick when both are known.
    std::optional<FeedTick> parse(std::string_view text);
    void reset();
};

}  // namespace veltrano_core::feeds::bybit
