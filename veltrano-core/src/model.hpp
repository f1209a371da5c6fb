#pragma once
// The plain values the market side exchanges: price sources, one venue's top of book, what feeds send to the market
// actor, event-log lines, watchlist entries with their Solana token, Gate's listing status and the records of the
// market snapshot. Every type owns its data, copies deeply and compares field by field (a NaN never equals anything),
// so values cross threads only by copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace veltrano_core::model {

// The six price sources. The order is fixed: it indexes every per-venue array and venue-by-venue matrix.
enum class Venue : std::uint8_t { Binance = 0, Bybit = 1, Mexc = 2, Gate = 3, Okx = 4, Jupiter = 5 };

inline constexpr std::size_t venue_count = 6;
inline constexpr std::array<Venue, venue_count> all_venues = {Venue::Binance, Venue::Bybit, Venue::Mexc,
                                                              Venue::Gate,    Venue::Okx,   Venue::Jupiter};

constexpr std::size_t index_of(Venue venue) { return static_cast<std::size_t>(venue); }

// "Binance", "Bybit", "MEXC", "Gate", "OKX", "Jupiter": the names event lines and the window show.
std::string_view display_name(Venue venue);

// A feed's connection state. Engines start every venue at Connecting.
enum class ConnState : std::uint8_t { Connecting = 0, Connected = 1, Disconnected = 2 };

// The kind of an event-log line.
enum class EventKind : std::uint8_t { Opportunity = 0, Stale = 1, Connection = 2, Listing = 3 };

// One venue's top of book for one asset.
struct Quote {
    std::optional<double> network_ms;  // local wall clock at receipt minus the venue's own timestamp; absent without one
    base::SteadyInstant received{};    // when the message arrived: freshness, ages and lead-lag use it
    double bid = 0;
    double ask = 0;
    Venue venue = Venue::Binance;

    friend bool operator==(const Quote&, const Quote&) = default;
};

// An asset's canonical symbol as one shared, immutable string; quotes and the feed channels carry clones of it.
using SharedSymbol = std::shared_ptr<const std::string>;

inline SharedSymbol make_symbol(std::string symbol) {
    return std::make_shared<const std::string>(std::move(symbol));
}

// What a feed sends to the market actor on the shared event queue.
struct MarketEvent {
    // A quote for the asset with this symbol.
    struct Quote {
        model::Quote quote;
        SharedSymbol asset;
    };
    // A feed's new connection state; it concerns every asset at once.
    struct FeedStatus {
        Venue venue = Venue::Binance;
        ConnState state = ConnState::Connecting;
    };

    MarketEvent(Quote quote) : value(std::move(quote)) {}
    MarketEvent(FeedStatus status) : value(status) {}

    std::variant<Quote, FeedStatus> value;
};

// One line of an event log.
struct Event {
    std::string at;    // local time of creation, "%H:%M:%S%.3f" (14:03:07.250)
    std::string text;
    EventKind kind = EventKind::Opportunity;

    // A line stamped with the local time now.
    static Event now(EventKind kind, std::string text);
    // A line stamped with the local time of the given wall instant.
    static Event stamped(EventKind kind, std::string text, base::WallInstant at);

    friend bool operator==(const Event&, const Event&) = default;
};

// Unix seconds as local date and time with a strftime-style pattern; the decimal text of the seconds when they fall on
// no representable calendar date.
std::string fmt_local(std::int64_t unix_seconds, std::string_view pattern);

// An asset's Solana token, as Jupiter's token search gave it.
struct JupToken {
    std::string mint;  // base58 mint address
    std::uint8_t decimals = 0;
    std::string name;

    friend bool operator==(const JupToken&, const JupToken&) = default;
};

// One watchlist entry.
struct Asset {
    std::string symbol;               // upper-case ticker such as SOL
    std::optional<JupToken> jupiter;  // without it Jupiter is not quoted for the asset

    friend bool operator==(const Asset&, const Asset&) = default;
};

// One followed asset's token, as the market actor hands the followed tokens to the Jupiter quote poller.
struct FollowedToken {
    SharedSymbol symbol;
    JupToken token;
};

// What the market actor publishes to the exchange feeds and the Jupiter poller, in watchlist order.
using FollowedSymbols = std::vector<SharedSymbol>;
using FollowedTokens = std::vector<FollowedToken>;

// Where Gate stands on listing an asset. A small tagged value: the payload fields only mean something for their
// variant and are kept at their neutral value otherwise, so equality compares exactly what matters.
class GateListing {
public:
    enum class Kind : std::uint8_t { NotListed, Delisted, CoinAdded, PairAdded, Trading };

    static constexpr GateListing not_listed() { return GateListing(Kind::NotListed, false, std::nullopt); }
    static constexpr GateListing delisted() { return GateListing(Kind::Delisted, false, std::nullopt); }
    // The currency exists and is not delisted; no USDT pair yet.
    static constexpr GateListing coin_added(bool deposits_open) {
        return GateListing(Kind::CoinAdded, deposits_open, std::nullopt);
    }
    // The USDT pair exists and does not trade; `buy_start` only when Gate announced a start in the future.
    static constexpr GateListing pair_added(std::optional<std::int64_t> buy_start) {
        return GateListing(Kind::PairAdded, false, buy_start);
    }
    static constexpr GateListing trading() { return GateListing(Kind::Trading, false, std::nullopt); }

    constexpr Kind kind() const { return kind_; }
    constexpr bool deposits_open() const { return deposits_open_; }
    constexpr std::optional<std::int64_t> buy_start() const { return buy_start_; }

    // The short text of the watchlist row ("Gate: trading"); `short` itself is a C++ keyword.
    std::string short_text() const;
    // The sentence of the event log, the row's tooltip and the tool server ("Gate trades the USDT pair").
    std::string describe() const;

    friend constexpr bool operator==(const GateListing&, const GateListing&) = default;

private:
    constexpr GateListing(Kind kind, bool deposits_open, std::optional<std::int64_t> buy_start)
        : kind_(kind), deposits_open_(deposits_open), buy_start_(buy_start) {}

    Kind kind_;
    bool deposits_open_;
    std::optional<std::int64_t> buy_start_;
};

// One row per followed asset in the market snapshot.
struct AssetSummary {
    std::string symbol;
    std::optional<double> mid;             // consensus mid in USDT; absent with fewer than two fresh venues
    std::optional<double> best_gross_bps;  // gross edge of the best route now; absent without routes
    std::uint32_t venues_fresh = 0;
    std::uint32_t venues_listing = 0;
    std::optional<JupToken> jupiter;
    std::optional<GateListing> gate;       // absent until the first Gate check answers

    friend bool operator==(const AssetSummary&, const AssetSummary&) = default;
};

// One venue's view of the selected asset.
struct VenueView {
    Venue venue = Venue::Binance;
    ConnState connection = ConnState::Connecting;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> spread_bps;     // (ask - bid) / mid * 10,000
    std::optional<std::uint64_t> age_ms;  // age of the last quote in whole milliseconds
    std::optional<double> vs_median_bps;  // mid against the consensus; only while fresh and a consensus exists
    std::optional<double> lag_ms;         // mean signed lead-lag delay; positive means this venue trails
    std::optional<double> network_ms;     // median of the recent network delays
    std::optional<std::uint64_t> poll_ms; // Jupiter only: the current refresh span
    double taker_fee_bps = 0;
    std::uint32_t quotes_per_sec = 0;
    bool stale = true;
    bool not_listed = false;

    friend bool operator==(const VenueView&, const VenueView&) = default;
};

// Buying on one venue at its ask and selling on another at its bid.
struct Route {
    Venue buy = Venue::Binance;
    Venue sell = Venue::Binance;
    double gross_bps = 0;       // (sell bid - buy ask) / mean of the two mids * 10,000
    double net_bps = 0;         // gross minus both taker fees
    double best_gross_bps = 0;  // best gross edge of this ordered pair since the engine was made

    friend bool operator==(const Route&, const Route&) = default;
};

// Lead-lag between two venues.
struct PairLag {
    Venue leader = Venue::Binance;
    Venue follower = Venue::Binance;
    double median_delay_ms = 0;  // never negative
    std::uint32_t moves_matched = 0;
    bool reliable = false;       // at least 5 samples

    friend bool operator==(const PairLag&, const PairLag&) = default;
};

// The detail of the selected asset.
struct Snapshot {
    std::vector<VenueView> venues;  // exactly six, in venue order
    std::vector<Route> routes;      // gross edge descending
    std::vector<PairLag> lead_lag;  // median delay descending
    std::vector<Event> events;      // newest first, at most 200
    std::uint32_t moves_measured = 0;

    // The detail shown when no asset is selected: six venues, every optional absent, fee 0, stale, connecting.
    static Snapshot empty();

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Everything the market actor publishes every 50 ms.
// Tells one command's outcome from another's: a sender that needs to know what became of its command gives it a
// ticket of its own (never 0), and the actor lists the outcome under that ticket in its snapshots.
using CommandTicket = std::uint64_t;

// What became of a ticketed command once the actor was done with it (for an add: once the token lookup was back):
// the notice as it stood then (none: it went through without a message).
struct CommandOutcome {
    CommandTicket ticket = 0;
    std::optional<std::string> notice;
    friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};
// How many outcomes a snapshot lists, the newest last; enough for every sender that waits for its own.
inline constexpr std::size_t outcomes_kept = 16;

// A token name from the token search is kept to this many characters; longer ones are cut where they come in.
inline constexpr std::size_t max_token_name_chars = 100;

struct MarketSnapshot {
    std::vector<AssetSummary> assets;  // watchlist order
    Snapshot detail = Snapshot::empty();
    std::optional<std::string> selected;
    std::optional<std::string> adding;  // the symbol whose token lookup runs
    std::optional<std::string> notice;  // the last user-facing message of a command
    std::vector<CommandOutcome> outcomes;  // of the latest ticketed commands, the newest last

    friend bool operator==(const MarketSnapshot&, const MarketSnapshot&) = default;
};

// A command to the market actor.
struct MarketCmd {
    // Follow a new asset; the text as the user typed it (the actor normalizes it).
    struct Add {
        std::string text;
        friend bool operator==(const Add&, const Add&) = default;
    };
    // Stop following a symbol, compared byte for byte with the followed symbols.
    struct Remove {
        std::string symbol;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    // Publish this followed symbol's detail, compared byte for byte.
    struct Select {
        std::string symbol;
        friend bool operator==(const Select&, const Select&) = default;
    };

    MarketCmd(Add add, CommandTicket ticket_in = 0) : value(std::move(add)), ticket(ticket_in) {}
    MarketCmd(Remove remove, CommandTicket ticket_in = 0) : value(std::move(remove)), ticket(ticket_in) {}
    MarketCmd(Select select, CommandTicket ticket_in = 0) : value(std::move(select)), ticket(ticket_in) {}

    std::variant<Add, Remove, Select> value;
    CommandTicket ticket = 0;  // 0: the sender does not follow the outcome

    friend bool operator==(const MarketCmd&, const MarketCmd&) = default;
};

// The watchlist's JSON form: an array of assets, each {"symbol", "jupiter": token or null} or the positional
// [symbol, token-or-null]; a token is {"mint", "decimals" 0..255, "name"} or [mint, decimals, name]. Unknown keys are
// skipped, a key given twice or a missing required key is an error, and any error rejects the whole list.
base::Result<std::vector<Asset>> assets_from_json(std::string_view text);

// Pretty JSON with two-space indents, keys in the order symbol, jupiter (null without a token), mint, decimals, name;
// no newline after the closing bracket.
std::string assets_to_json(const std::vector<Asset>& assets);

}  // namespace veltrano_core::model
