#pragma once
// The price engine of one followed asset. It keeps each venue's last quote and connection state and derives, from
// monotonic instants its owner passes in: freshness, the consensus mid, buy-on-one / sell-on-another routes with their
// edges and the best edge seen per venue pair, lead-lag between venues, per-venue rates, delays and spreads, and the
// asset's event log. The engine belongs to the market actor's task alone; its results leave as values.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "veltrano-core/src/model.hpp"

namespace veltrano_core::engine {

using model::ConnState;
using model::Event;
using model::EventKind;
using model::MarketEvent;
using model::PairLag;
using model::Quote;
using model::Route;
using model::Snapshot;
using model::Venue;
using model::venue_count;

using Duration = std::chrono::nanoseconds;

// The engine settings, built once at start-up and copied into every engine.
struct EngineConfig {
    std::array<double, venue_count> taker_fee_bps{10, 10, 5, 10, 10, 0};  // by venue
    double move_bps = 3.0;           // smallest mid change from the reference mid that counts as a move
    std::uint32_t lag_keep = 50;     // lead-lag samples kept per venue pair
    Duration stale_after = std::chrono::seconds(5);
    Duration jupiter_poll = std::chrono::seconds(6);  // current Jupiter refresh span; the owner may change it
    Duration move_window = std::chrono::seconds(2);   // how far back other venues' moves are matched

    // The settings the window and the tool server build, with the Jupiter access's poll interval.
    static EngineConfig standard(Duration jupiter_poll);
};

// One venue's state inside an engine.
struct VenueState {
    ConnState conn = ConnState::Connecting;
    std::optional<Quote> last;               // once set only replaced, never cleared
    std::optional<double> ref_mid;           // reference mid for move detection
    std::deque<double> network;              // recent network delays, at most 200
    std::optional<base::SteadyInstant> connected_at;
    std::uint32_t msgs_cur = 0;              // quotes since the last roll-over
    std::uint32_t msgs_prev = 0;             // quotes in the previous one-second span
    bool unlisted = false;                   // set by the owner: the venue does not list the asset
    bool late = false;                       // a "late" line was logged and no "quoting again" since
};

// One detected move of a venue's mid.
struct Move {
    base::SteadyInstant at{};
    Venue venue = Venue::Binance;
    bool up = false;
    std::array<bool, venue_count> matched{};  // venues already matched against this move
};

// The four values of a summary row.
struct EngineSummary {
    std::optional<double> mid;
    std::optional<double> best_gross_bps;
    std::uint32_t venues_fresh = 0;
    std::uint32_t venues_listing = 0;
};

inline constexpr std::size_t max_events = 200;
inline constexpr std::size_t max_network_samples = 200;

// The median as the engine's displays use it: sorted under the total order of doubles, the element at n / 2 (the
// upper middle one for an even count); nothing for no values.
std::optional<double> median(std::span<const double> values);
std::optional<double> median(const std::deque<double>& values);

// Orders doubles totally (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN): compare the keys instead of the values.
std::int64_t total_order_key(double value);

class Engine {
public:
    // A fresh engine: every venue connecting, no quotes, best edges at negative infinity. Connection instants are read
    // from `clock`, and event lines are stamped with its wall time.
    explicit Engine(EngineConfig cfg, const base::Clock& clock = base::system_clock());

    // Applies one event: a quote for this asset, or a feed's connection state (which concerns every asset).
    void on_event(const MarketEvent& event);
    void on_quote(const Quote& quote);
    void on_feed_status(Venue venue, ConnState state);

    // Rolls the per-second counters and logs late / quoting-again lines. Called before `summary` at every snapshot.
    void tick(base::SteadyInstant now);
    EngineSummary summary(base::SteadyInstant now) const;
    Snapshot snapshot(base::SteadyInstant now) const;

    // Adds a line to the asset's event log (newest first, at most 200) and logs it at info.
    void push_event(EventKind kind, std::string text);

    // Owner access.
    void set_jupiter_poll(Duration span) { cfg_.jupiter_poll = span; }
    void set_unlisted(Venue venue, bool unlisted) { states_[model::index_of(venue)].unlisted = unlisted; }

    const EngineConfig& config() const { return cfg_; }
    const VenueState& venue_state(Venue venue) const { return states_[model::index_of(venue)]; }
    const std::deque<Event>& events() const { return events_; }
    const std::deque<Move>& moves() const { return moves_; }
    // Lead-lag samples of a pair, in milliseconds; positive means the lower-numbered venue moved first.
    const std::deque<double>& lag_samples(Venue a, Venue b) const;
    double best_gross(Venue buy, Venue sell) const { return best_[model::index_of(buy)][model::index_of(sell)]; }

    // Derived values, also used by the owner's tests.
    Duration freshness_limit(Venue venue) const;
    bool is_fresh(Venue venue, base::SteadyInstant now) const;
    std::optional<double> consensus_mid(base::SteadyInstant now) const;
    std::vector<Route> routes(base::SteadyInstant now) const;
    std::optional<double> lag_ms(Venue venue) const;
    std::vector<PairLag> lag_pairs() const;
    bool is_not_listed(Venue venue, base::SteadyInstant now) const;

private:
    // At most 6 x 5 routes, computed without touching the heap.
    struct RouteSet {
        std::array<Route, venue_count * (venue_count - 1)> items;
        std::size_t count = 0;
    };
    void compute_routes(base::SteadyInstant now, RouteSet& out) const;
    void update_routes(base::SteadyInstant now);
    void on_move(Venue venue, bool up, base::SteadyInstant at);

    std::array<VenueState, venue_count> states_;
    std::deque<Move> moves_;
    std::array<std::array<std::deque<double>, venue_count>, venue_count> lags_;
    std::deque<Event> events_;
    EngineConfig cfg_;
    std::optional<base::SteadyInstant> last_roll_;
    std::array<std::array<double, venue_count>, venue_count> best_;
    std::array<std::array<bool, venue_count>, venue_count> open_{};
    const base::Clock* clock_;
};

}  // namespace veltrano_core::engine
