#pragma once
// The adapter interface of the exchange feeds and the tick an adapter yields.
//
// An adapter is a plain value owned by its feed task. It knows one venue: the address, how an asset's market is named
// there, the subscription and keep-alive texts, and how an incoming frame becomes a `FeedTick`. The session
// (session.hpp) is written once as a template over the adapter, so there is no run-time dispatch between venues.
//
// This header is free of Asio and Beast: the parsers are built on their own for the fuzzers.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veltrano-core/src/model.hpp"

namespace veltrano_core::feeds {

// One top-of-book update as a venue wrote it.
struct FeedTick {
    std::string market;                 // the market name exactly as the venue wrote it in the update
    std::optional<std::int64_t> ts_ms;  // the venue's own time of the update, Unix milliseconds, when it sends one
    double bid = 0;
    double ask = 0;

    friend bool operator==(const FeedTick&, const FeedTick&) = default;
};

// What the session needs of an adapter. `FeedDefaults` supplies the operations most venues leave alone.
template <class T>
concept Feed = requires(T& feed, const T& const_feed, std::string_view text, std::span<const std::uint8_t> bytes,
                        std::span<const std::string> markets) {
    { T::VENUE } -> std::convertible_to<model::Venue>;
    { T::URL } -> std::convertible_to<std::string_view>;
    { const_feed.market(text) } -> std::same_as<std::string>;
    { const_feed.subscribe_msgs(markets) } -> std::same_as<std::vector<std::string>>;
    { feed.parse(text) } -> std::same_as<std::optional<FeedTick>>;
    { feed.parse_binary(bytes) } -> std::same_as<std::optional<FeedTick>>;
    { const_feed.ping_msg() } -> std::same_as<std::optional<std::string>>;
    { feed.reset() };
};

// The default operations. An adapter derives from `FeedDefaults<Itself>` and declares the ones it replaces; its own
// declaration hides the default of the same name.
template <class Derived>
struct FeedDefaults {
    // One text per market, each from the adapter's `subscribe_msg`, in the order given.
    std::vector<std::string> subscribe_msgs(std::span<const std::string> markets) const {
        std::vector<std::string> texts;
        texts.reserve(markets.size());
        for (const auto& market : markets) texts.push_back(static_cast<const Derived&>(*this).subscribe_msg(market));
        return texts;
    }
    std::optional<FeedTick> parse(std::string_view) { return std::nullopt; }
    std::optional<FeedTick> parse_binary(std::span<const std::uint8_t>) { return std::nullopt; }
    std::optional<std::string> ping_msg() const { return std::nullopt; }
    void reset() {}
};

// A followed symbol we subscribe: 1 to 15 ASCII letters or digits. Anything else never reaches a venue's
// subscription text, whatever the followed list holds.
bool subscribable_symbol(std::string_view symbol);

// A tick with both prices finite and above zero, else nothing: a quote is never made from a price a venue could not
// really have quoted.
std::optional<FeedTick> priced_tick(std::string market, std::optional<std::int64_t> ts_ms, double bid, double ask);

// A venue's decimal text read as the standard text-to-double conversion does, over the whole text: optional sign,
// digits with an optional point, optional exponent, or inf/infinity/nan in any case. Hexadecimal forms, white space
// and trailing characters fail.
std::optional<double> venue_decimal(std::string_view text);
// Whether such a text is zero (0 or -0; NaN is not), without working out its value; nothing when it is no number.
std::optional<bool> venue_decimal_is_zero(std::string_view text);

// A priced tick from the venue's price texts, each read with `venue_decimal`; nothing when either is unreadable.
inline std::optional<FeedTick> priced_tick(std::string_view market, std::optional<std::int64_t> ts_ms,
                                           std::string_view bid_text, std::string_view ask_text) {
    const auto bid = venue_decimal(bid_text);
    if (!bid) return std::nullopt;
    const auto ask = venue_decimal(ask_text);
    if (!ask) return std::nullopt;
    return priced_tick(std::string(market), ts_ms, *bid, *ask);
}

// The wall clock in whole Unix seconds, 0 before the epoch (Gate's subscribe and ping texts).
std::int64_t unix_seconds(base::WallInstant now);

}  // namespace veltrano_core::feeds

namespace veltrano_core::feeds {

// Whether the bytes are valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

}  // namespace veltrano_core::feeds

namespace veltrano_core::feeds {

// A duration in the short form log lines use: "15s", "2.4s", "300ms", "1.5µs", "20ns".
std::string short_duration(std::chrono::nanoseconds duration);

}  // namespace veltrano_core::feeds
