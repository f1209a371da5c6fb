/*
 * Turns one asset's market events into the state and values its displays read. on_event hands
 * quotes to on_quote and connection changes to on_feed_status. on_quote stores the venue's last
 * quote, counts it and keeps its network delay. For venues other than Jupiter, it detects mid
 * moves and passes them to on_move, which pairs moves across venues into lead-lag samples. It then
 * calls update_routes to raise the best edges and log opportunities. tick rolls the rate counters
 * and logs late lines, and the const readers derive everything else from the stored state at the
 * instant their caller passes. The clock is read only for connection instants and event stamps.
 */
#include "veltrano-core/src/engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/numbers.hpp"

namespace veltrano_core::engine {

namespace {

constexpr std::string_view log_target = "veltrano_core::engine";
// A venue that is connected but has sent no quote this long after connecting counts as not listing
// the asset (see is_not_listed).
constexpr auto not_listed_after = std::chrono::seconds(15);

using model::all_venues;
using model::display_name;
using model::index_of;

double mid_of(const Quote& quote) { return (quote.bid + quote.ask) * 0.5; }

// The engine refuses quotes it cannot price: a bid or ask that is not a finite number above zero.
bool is_priceable(const Quote& quote) {
    return std::isfinite(quote.bid) && std::isfinite(quote.ask) && quote.bid > 0 && quote.ask > 0;
}

// The instants come from the caller, so a quote stamped after `now` reads as age zero rather than
// as a negative duration.
Duration age_of(const Quote& quote, base::SteadyInstant now) {
    return now > quote.received ? Duration(now - quote.received) : Duration::zero();
}

// Stable insertion sort, largest key first; equal keys keep their order. The lists are at most 30 long.
template <class T, class Key>
void stable_sort_descending(T* first, std::size_t count, Key key) {
    // Equal keys stop the shifting because the test is a strict <. For example, keys 3, 5, 5' come
    // out as 5, 5', 3.
    for (std::size_t i = 1; i < count; ++i) {
        T item = std::move(first[i]);
        const std::int64_t item_key = key(item);
        std::size_t j = i;
        while (j > 0 && key(first[j - 1]) < item_key) {
            first[j] = std::move(first[j - 1]);
            --j;
        }
        first[j] = std::move(item);
    }
}

}  // namespace

// Only the Jupiter poll span differs from EngineConfig's member defaults.
EngineConfig EngineConfig::standard(Duration jupiter_poll) {
    EngineConfig cfg;
    cfg.jupiter_poll = jupiter_poll;
    return cfg;
}

// Non-negative doubles already order correctly as signed integers of their bits. For a set sign
// bit, bits >> 63 is all ones; as unsigned and shifted right by one it becomes every bit but the
// sign, so the XOR flips the magnitude, while non-negative values get a zero mask. For example,
// -1.0 maps to 0xC00F... and -2.0 maps to 0xBFFF..., so -2.0 sorts lower.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // Negative values have their magnitude bits flipped so that larger magnitudes sort lower.
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

// Sorts a copy, so NaNs land at the ends instead of breaking the sort. For example, {3, 1, 2, 4}
// sorts to 1, 2, 3, 4 and gives index 2, which is 3.
std::optional<double> median(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    return sorted[sorted.size() / 2];
}

std::optional<double> median(const std::deque<double>& values) {
    if (values.empty()) return std::nullopt;
    // The span overload needs contiguous storage, which a deque does not give, so the values are
    // copied into a vector first.
    std::vector<double> copy(values.begin(), values.end());
    return median(std::span<const double>(copy));
}

Engine::Engine(EngineConfig cfg, const base::Clock& clock) : cfg_(cfg), clock_(&clock) {
    // Starting at negative infinity lets the first finite edge of any pair raise the best in
    // update_routes.
    for (auto& row : best_) row.fill(-std::numeric_limits<double>::infinity());
}

// Only the upper triangle of lags_ is filled. Ordering the indices makes (a, b) and (b, a) the
// same cell, and a == b reaches a diagonal cell that on_move never fills.
const std::deque<double>& Engine::lag_samples(Venue a, Venue b) const {
    const std::size_t i = std::min(index_of(a), index_of(b));
    const std::size_t j = std::max(index_of(a), index_of(b));
    return lags_[i][j];
}

void Engine::on_event(const MarketEvent& event) {
    if (const auto* quote = std::get_if<MarketEvent::Quote>(&event.value)) {
        on_quote(quote->quote);
    } else if (const auto* status = std::get_if<MarketEvent::FeedStatus>(&event.value)) {
        on_feed_status(status->venue, status->state);
    }
}

void Engine::on_quote(const Quote& quote) {
    // Unpriceable quotes are dropped before anything else, so they count neither toward the rate
    // nor toward the network delays.
    if (!is_priceable(quote)) return;
    const Venue venue = quote.venue;
    VenueState& state = states_[index_of(venue)];
    state.last = quote;
    ++state.msgs_cur;
    if (quote.network_ms) {
        state.network.push_back(*quote.network_ms);
        if (state.network.size() > max_network_samples) state.network.pop_front();
    }
    // Jupiter's quotes are polled, not pushed: their timing says nothing about who moves first.
    if (venue == Venue::Jupiter) {
        update_routes(quote.received);
        return;
    }
    const double mid = mid_of(quote);
    // The reference is cleared on every connection change, so the first quote after a reconnect
    // only sets it and gives a change of zero.
    if (!state.ref_mid) state.ref_mid = mid;
    // For example, with a reference of 150.00 a mid of 150.05 is +3.33 bps, which is at least the
    // default 3, so it is a move up and becomes the new reference. A mid of 150.04 gives 2.67 bps
    // and keeps the reference.
    const double change = (mid - *state.ref_mid) / *state.ref_mid * 10'000.0;
    // A NaN change fails the comparison and is no move; small drifts accumulate against the kept reference.
    if (std::fabs(change) >= cfg_.move_bps) {
        state.ref_mid = mid;
        on_move(venue, change > 0, quote.received);
    }
    update_routes(quote.received);
}

// Each venue's move is compared with the kept moves of other venues in the same direction. A venue
// contributes at most one sample per earlier move, measured from that move to this one.
void Engine::on_move(Venue venue, bool up, base::SteadyInstant at) {
    // Forget moves that lie more than one window before this one; a move stamped later counts as age zero.
    std::erase_if(moves_, [&](const Move& m) { return m.at < at && (at - m.at) > cfg_.move_window; });
    for (const Move& m : moves_) {
        if (m.venue == venue && m.up == up) return;  // the venue's earlier move in this direction stands
    }
    const std::size_t v = index_of(venue);
    for (Move& m : moves_) {
        // Setting matched[v] means only this venue's first following move in the window makes a
        // sample against a given earlier move.
        if (m.up != up || m.matched[v]) continue;
        const std::size_t other = index_of(m.venue);
        if (other == v) continue;  // the venue's own opposite move is no lead-lag sample
        m.matched[v] = true;
        const double delay = at > m.at ? std::chrono::duration<double, std::milli>(at - m.at).count() : 0.0;
        // The sign records which venue moved first, relative to the cell's lower index. For
        // example, if venue 0 moves at 0 ms and venue 2 at 40 ms, lags_[0][2] gets +40; if venue 2
        // moved first, it would get -40.
        const double sample = other < v ? delay : -delay;
        auto& cell = lags_[std::min(other, v)][std::max(other, v)];
        cell.push_back(sample);
        while (cell.size() > cfg_.lag_keep) cell.pop_front();
    }
    Move move;
    move.at = at;
    move.venue = venue;
    move.up = up;
    // The move is kept even after matching, so venues that move later can match against it.
    // Because of the early return above, a venue holds at most one kept move per direction.
    moves_.push_back(move);
}

void Engine::on_feed_status(Venue venue, ConnState conn) {
    VenueState& state = states_[index_of(venue)];
    // A repeated state neither logs a line nor resets the move reference.
    if (state.conn == conn) return;
    state.conn = conn;
    state.ref_mid.reset();
    switch (conn) {
        case ConnState::Connected:
            // Connection instants come from the clock, not from a caller, and start the not-listed
            // wait.
            state.connected_at = clock_->steady_now();
            push_event(EventKind::Connection, std::string(display_name(venue)) + " connected");
            break;
        case ConnState::Disconnected:
            state.connected_at.reset();
            push_event(EventKind::Connection, std::string(display_name(venue)) + " disconnected, reconnecting");
            break;
        case ConnState::Connecting:
            state.connected_at.reset();
            break;
    }
}

Duration Engine::freshness_limit(Venue venue) const {
    // With the defaults, Jupiter's limit is 6 s × 2.5 = 15 s. A 1 s poll gives 2.5 s, which is
    // below stale_after, so the limit becomes 5 s.
    if (venue != Venue::Jupiter) return cfg_.stale_after;
    // 2.5 refresh spans, computed exactly: five spans, halved.
    return std::max(cfg_.stale_after, cfg_.jupiter_poll * 5 / 2);
}

bool Engine::is_fresh(Venue venue, base::SteadyInstant now) const {
    const VenueState& state = states_[index_of(venue)];
    if (state.unlisted || state.conn != ConnState::Connected || !state.last) return false;
    // Strictly less: a quote exactly as old as the limit is stale.
    return age_of(*state.last, now) < freshness_limit(venue);
}

// Needs two or more fresh venues. An even count averages the two middle mids, unlike median(),
// which takes the upper one; for example, four mids use the average of the 2nd and 3rd.
std::optional<double> Engine::consensus_mid(base::SteadyInstant now) const {
    std::array<double, venue_count> mids{};
    std::size_t count = 0;
    for (Venue venue : all_venues) {
        if (is_fresh(venue, now)) mids[count++] = mid_of(*states_[index_of(venue)].last);
    }
    if (count < 2) return std::nullopt;
    // Descending by the key's complement is ascending by the key.
    stable_sort_descending(mids.data(), count, [](double x) { return ~total_order_key(x); });
    if (count % 2 == 1) return mids[count / 2];
    return (mids[count / 2 - 1] + mids[count / 2]) * 0.5;
}

void Engine::compute_routes(base::SteadyInstant now, RouteSet& out) const {
    std::array<const Quote*, venue_count> fresh{};
    std::size_t count = 0;
    for (Venue venue : all_venues) {
        if (is_fresh(venue, now)) fresh[count++] = &*states_[index_of(venue)].last;
    }
    out.count = 0;
    for (std::size_t b = 0; b < count; ++b) {
        const Quote& buy = *fresh[b];
        for (std::size_t s = 0; s < count; ++s) {
            if (s == b) continue;
            const Quote& sell = *fresh[s];
            const double gross =
                (sell.bid - buy.ask) / (((sell.bid + sell.ask) * 0.5 + (buy.bid + buy.ask) * 0.5) * 0.5) * 10'000.0;
            Route& route = out.items[out.count++];
            route.buy = buy.venue;
            route.sell = sell.venue;
            route.gross_bps = gross;
            route.net_bps = gross - cfg_.taker_fee_bps[index_of(buy.venue)] - cfg_.taker_fee_bps[index_of(sell.venue)];
            route.best_gross_bps = gross;
        }
    }
    // Because the sort is stable, routes with equal gross edges keep the venue order of
    // all_venues.
    stable_sort_descending(out.items.data(), out.count,
                           [](const Route& route) { return total_order_key(route.gross_bps); });
}

std::vector<Route> Engine::routes(base::SteadyInstant now) const {
    RouteSet set;
    compute_routes(now, set);
    return {set.items.begin(), set.items.begin() + static_cast<std::ptrdiff_t>(set.count)};
}

// Runs after every priceable quote. An opportunity line is logged only when an ordered pair turns
// from not open to open (net above zero), not while it stays open.
void Engine::update_routes(base::SteadyInstant now) {
    RouteSet set;
    compute_routes(now, set);
    for (std::size_t k = 0; k < set.count; ++k) {
        const Route& route = set.items[k];
        const std::size_t b = index_of(route.buy);
        const std::size_t s = index_of(route.sell);
        if (route.gross_bps > best_[b][s]) best_[b][s] = route.gross_bps;  // a NaN edge never raises it
        const bool open = route.net_bps > 0;
        if (open && !open_[b][s]) {
            std::string text = "Buy ";
            text += display_name(route.buy);
            text += " / sell ";
            text += display_name(route.sell);
            text += ": " + base::format_fixed(route.gross_bps, 2, true) + " bps (" +
                    base::format_fixed(route.gross_bps / 100.0, 4, true) + " %) gross, " +
                    base::format_fixed(route.net_bps, 2, true) + " bps (" +
                    base::format_fixed(route.net_bps / 100.0, 4, true) + " %) net";
            push_event(EventKind::Opportunity, std::move(text));
        }
        // Pairs left out of this computation because a venue is not fresh keep their flag. A route
        // that was open before still logs no new line if it is open when the venue returns.
        open_[b][s] = open;
    }
}

void Engine::tick(base::SteadyInstant now) {
    if (!last_roll_) last_roll_ = now;
    // The counters roll once at least a second has passed, and an earlier `now` does nothing.
    // msgs_prev therefore covers the whole span between rolls, which can exceed a second if tick
    // runs late.
    if (now >= *last_roll_ && now - *last_roll_ >= std::chrono::seconds(1)) {
        for (VenueState& state : states_) {
            state.msgs_prev = state.msgs_cur;
            state.msgs_cur = 0;
        }
        last_roll_ = now;
    }
    for (Venue venue : all_venues) {
        VenueState& state = states_[index_of(venue)];
        if (!state.last) continue;
        const bool fresh = is_fresh(venue, now);
        // The late flag changes only on a transition, so each stretch of staleness logs one late
        // line and one quoting-again line. Venues that never quoted are skipped.
        if (fresh != state.late) continue;
        state.late = !fresh;
        std::string name(display_name(venue));
        if (fresh) {
            push_event(EventKind::Stale, name + " quoting again");
        } else {
            const double limit_s = std::chrono::duration<double>(freshness_limit(venue)).count();
            push_event(EventKind::Stale, name + " is late: no quote for " + base::format_fixed(limit_s, 1) + "s");
        }
    }
}

bool Engine::is_not_listed(Venue venue, base::SteadyInstant now) const {
    const VenueState& state = states_[index_of(venue)];
    if (state.unlisted) return true;
    // A venue that has quoted once never counts as unlisted unless the owner says so, because last
    // is never cleared.
    if (state.conn != ConnState::Connected || state.last || !state.connected_at) return false;
    return now > *state.connected_at && now - *state.connected_at >= not_listed_after;
}

EngineSummary Engine::summary(base::SteadyInstant now) const {
    EngineSummary summary;
    summary.mid = consensus_mid(now);
    RouteSet set;
    compute_routes(now, set);
    // The routes are sorted largest gross first, so item 0 holds the highest edge.
    if (set.count > 0) summary.best_gross_bps = set.items[0].gross_bps;
    for (Venue venue : all_venues) {
        if (is_fresh(venue, now)) ++summary.venues_fresh;
        // Disconnected and connecting venues count as listing here, because only the unlisted flag
        // or the 15 s wait makes is_not_listed true.
        if (!is_not_listed(venue, now)) ++summary.venues_listing;
    }
    return summary;
}

// Averages this venue's signed median delay against each other venue that has at least five
// samples. Positive means the venue tends to follow. For example, +40 behind venue 0 and 10 ahead
// of venue 3 give (40 - 10) / 2 = 15.
std::optional<double> Engine::lag_ms(Venue venue) const {
    const std::size_t v = index_of(venue);
    double sum = 0;
    std::size_t contributions = 0;
    for (Venue other_venue : all_venues) {
        const std::size_t o = index_of(other_venue);
        if (o == v) continue;
        const auto& samples = lags_[std::min(o, v)][std::max(o, v)];
        if (samples.size() < 5) continue;
        const auto med = median(samples);
        if (!med) continue;
        sum += o < v ? *med : -*med;
        ++contributions;
    }
    if (contributions == 0) return std::nullopt;
    return sum / static_cast<double>(contributions);
}

std::vector<PairLag> Engine::lag_pairs() const {
    std::vector<PairLag> pairs;
    for (std::size_t i = 0; i < venue_count; ++i) {
        for (std::size_t j = i + 1; j < venue_count; ++j) {
            const auto& samples = lags_[i][j];
            if (samples.empty()) continue;
            // The cell is non-empty here, so the median always has a value.
            const double med = *median(samples);
            PairLag lag;
            // A NaN median fails "not above zero" the way a positive one does: venue i leads.
            const bool i_leads = !(med <= 0);
            lag.leader = all_venues[i_leads ? i : j];
            lag.follower = all_venues[i_leads ? j : i];
            lag.median_delay_ms = std::fabs(med);
            lag.moves_matched = static_cast<std::uint32_t>(samples.size());
            lag.reliable = samples.size() >= 5;
            pairs.push_back(lag);
        }
    }
    // The pairs with the longest median delay come first.
    stable_sort_descending(pairs.data(), pairs.size(),
                           [](const PairLag& lag) { return total_order_key(lag.median_delay_ms); });
    return pairs;
}

Snapshot Engine::snapshot(base::SteadyInstant now) const {
    Snapshot snapshot;
    const auto consensus = consensus_mid(now);
    snapshot.venues.reserve(venue_count);
    for (Venue venue : all_venues) {
        const VenueState& state = states_[index_of(venue)];
        const bool fresh = is_fresh(venue, now);
        model::VenueView view;
        view.venue = venue;
        view.connection = state.conn;
        view.taker_fee_bps = cfg_.taker_fee_bps[index_of(venue)];
        view.quotes_per_sec = state.msgs_prev;
        if (state.last) {
            const Quote& quote = *state.last;
            const double mid = mid_of(quote);
            view.bid = quote.bid;
            view.ask = quote.ask;
            // For example, bid 149.9 and ask 150.1 give 0.2 / 150 × 10,000 ≈ 13.33 bps.
            view.spread_bps = (quote.ask - quote.bid) / mid * 10'000.0;
            // The age is truncated to whole milliseconds.
            view.age_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(age_of(quote, now)).count());
            if (fresh && consensus) view.vs_median_bps = (mid - *consensus) / *consensus * 10'000.0;
        }
        view.lag_ms = lag_ms(venue);
        view.network_ms = median(state.network);
        if (venue == Venue::Jupiter) {
            view.poll_ms = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(cfg_.jupiter_poll).count());
        }
        view.stale = !fresh;
        view.not_listed = is_not_listed(venue, now);
        snapshot.venues.push_back(view);
    }
    RouteSet set;
    compute_routes(now, set);
    snapshot.routes.reserve(set.count);
    for (std::size_t k = 0; k < set.count; ++k) {
        Route route = set.items[k];
        const double best = best_[index_of(route.buy)][index_of(route.sell)];
        // The best edge shown is never below the edge shown beside it, even when this edge appeared without a
        // route update (a venue that turned fresh again with the quote it already had).
        route.best_gross_bps = route.gross_bps > best ? route.gross_bps : best;
        snapshot.routes.push_back(route);
    }
    snapshot.lead_lag = lag_pairs();
    // Counts the samples currently kept, which are capped at lag_keep per pair, not every move
    // ever matched.
    std::uint32_t samples = 0;
    for (const auto& row : lags_) {
        for (const auto& cell : row) samples += static_cast<std::uint32_t>(cell.size());
    }
    snapshot.moves_measured = samples;
    // Copied newest first, as push_event keeps them.
    snapshot.events.assign(events_.begin(), events_.end());
    return snapshot;
}

void Engine::push_event(EventKind kind, std::string text) {
    base::log::info(log_target, "{}", text);
    // New lines go to the front and the oldest are trimmed from the back, keeping max_events
    // lines.
    events_.push_front(Event::stamped(kind, std::move(text), clock_->wall_now()));
    while (events_.size() > max_events) events_.pop_back();
}

}  // namespace veltrano_core::engine
