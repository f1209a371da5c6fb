/*
 * Turns market and scan snapshots into the JSON results the tools return. Each public builder
 * walks one snapshot and hands its members to small per-entry helpers above it. Measurements pass
 * through `number` (as measured) or `opt` (rounded), and both give null for an absent or
 * non-finite value. Enum values become fixed words, and venue and exchange names come from the
 * model's and the scanner's own name functions. The builders only read what they are given: the
 * caller chooses which listings to show and passes them in as pointers into the same snapshot.
 */
#include "src/mcp/results.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace veltrano::mcp {

namespace {

using Json = nlohmann::json;
namespace model = veltrano_core::model;
namespace scanner = veltrano_core::scanner;

// An unrounded measurement: null when absent or not finite.
Json number(std::optional<double> value) {
    // NaN and the infinities have no form as a JSON number, so they read as null, the same as a
    // value that is absent.
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

// Rounds to `decimals`, halves away from zero. A value so large that scaling it overflows is already whole at that
// precision and stays as it is.
double round_to(double value, int decimals) {
    // Worked example: round_to(1.25, 1) uses factor 10 and scaled 12.5; std::round gives 13, so
    // the result is 1.3. With 0 decimals the factor is 1, so -2.5 becomes -3.
    const double factor = std::pow(10.0, decimals);
    const double scaled = value * factor;
    // For example, 1e308 with 2 decimals scales to infinity and is returned unchanged.
    if (!std::isfinite(scaled)) return value;
    return std::round(scaled) / factor;
}

std::string_view connection_text(model::ConnState state) {
    switch (state) {
        case model::ConnState::Connecting: return "connecting";
        case model::ConnState::Connected: return "connected";
        case model::ConnState::Disconnected: return "disconnected";
    }
    // Reached only by a value outside the named enumerators, which the enum type can still hold;
    // it reads as the first state.
    return "connecting";
}

std::string_view event_kind_text(model::EventKind kind) {
    switch (kind) {
        case model::EventKind::Opportunity: return "edge";
        case model::EventKind::Stale: return "stale";
        case model::EventKind::Connection: return "connection";
        case model::EventKind::Listing: return "listing";
    }
    // Reached only by a value outside the named kinds; it reads as an edge.
    return "edge";
}

Json venue_text(model::Venue venue) { return std::string(model::display_name(venue)); }

Json token_object(const std::optional<model::JupToken>& token) {
    if (!token) return nullptr;
    return Json{{"name", token->name}, {"mint", token->mint}};
}

Json gate_text(const std::optional<model::GateListing>& gate) {
    if (!gate) return nullptr;
    // The gate listing's own description text, or null when the asset has none.
    return gate->describe();
}

// Returns the first summary with that symbol, or nullptr when the symbol is not in the watchlist.
const model::AssetSummary* find_summary(const model::MarketSnapshot& snapshot, std::string_view symbol) {
    for (const auto& summary : snapshot.assets) {
        if (summary.symbol == symbol) return &summary;
    }
    return nullptr;
}

// Bid, ask and the fee stay as measured; basis-point figures keep 2 decimals and millisecond
// figures are whole.
Json venue_entry(const model::VenueView& view) {
    return Json{{"venue", venue_text(view.venue)},
                {"connection", std::string(connection_text(view.connection))},
                {"bid", number(view.bid)},
                {"ask", number(view.ask)},
                {"spread_bps", opt(view.spread_bps, 2)},
                {"vs_median_bps", opt(view.vs_median_bps, 2)},
                {"lag_ms", opt(view.lag_ms, 0)},
                {"network_ms", opt(view.network_ms, 0)},
                {"taker_fee_bps", number(view.taker_fee_bps)},
                {"quotes_per_sec", view.quotes_per_sec},
                {"stale", view.stale},
                {"not_listed", view.not_listed}};
}

Json route_entry(const model::Route& route) {
    return Json{{"buy_on", venue_text(route.buy)},
                {"sell_on", venue_text(route.sell)},
                {"gross_bps", opt(route.gross_bps, 2)},
                {"net_bps", opt(route.net_bps, 2)},
                {"best_gross_bps_seen", opt(route.best_gross_bps, 2)}};
}

Json lag_entry(const model::PairLag& pair) {
    return Json{{"leader", venue_text(pair.leader)},
                {"follower", venue_text(pair.follower)},
                {"median_delay_ms", opt(pair.median_delay_ms, 0)},
                {"moves_matched", pair.moves_matched},
                {"reliable", pair.reliable}};
}

Json event_entry(const model::Event& event) {
    return Json{{"at", event.at}, {"kind", std::string(event_kind_text(event.kind))}, {"text", event.text}};
}

Json exchange_entry(const scanner::VenueQuote& quote) {
    return Json{{"exchange", std::string(scanner::name(quote.exchange))},
                {"volume_usd", opt(quote.volume, 0)},
                {"spread_bps", opt(quote.spread_bps, 1)}};
}

// The flags use the unrounded figures, so a gross of 1999.96 shows as 2000.0 but is not suspect.
Json edge_object(const std::optional<scanner::Edge>& edge) {
    if (!edge) return nullptr;
    // Both flags are decided on the unrounded figures.
    return Json{{"route", edge->route()},
                {"gross_bps", opt(edge->gross_bps, 1)},
                {"net_bps", opt(edge->net_bps, 1)},
                {"open", edge->is_open()},
                {"suspect", edge->gross_bps >= 2000.0},
                {"blocked", edge->note ? Json(*edge->note) : Json(nullptr)}};
}

Json listing_entry(const scanner::NewListing& listing) {
    Json trades_on = Json::array();
    for (const auto& quote : listing.venues) trades_on.push_back(exchange_entry(quote));
    Json signals = Json::array();
    // A good signal with text "x" is written as "+x"; any other signal is written as "-x".
    for (const auto& signal : listing.signals) signals.push_back((signal.good ? "+" : "-") + signal.text);
    return Json{{"symbol", listing.base},
                {"name", listing.name},
                {"listed", listing.date},
                {"age", listing.when},
                {"trades_on", std::move(trades_on)},
                {"volume_usd", opt(listing.volume, 0)},
                {"change_24h_pct", opt(listing.change_pct, 2)},
                {"spread_bps", opt(listing.spread_bps, 1)},
                {"best_edge", edge_object(listing.edge)},
                {"market_cap_usd", opt(listing.mcap, 0)},
                {"holders", listing.holders ? Json(*listing.holders) : Json(nullptr)},
                {"binance_futures", listing.on_futures},
                {"binance_alpha", listing.on_alpha},
                {"signals", std::move(signals)},
                {"score", listing.score},
                {"new_since_start", listing.fresh}};
}

}  // namespace

// Public form of the rounding used throughout: opt(3.14159, 2) gives 3.14, and an absent, NaN or
// infinite value gives null.
Json opt(std::optional<double> value, int decimals) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return round_to(*value, decimals);
}

// One object per summary, in the snapshot's order; the price is the unrounded mid.
Json watchlist_result(const model::MarketSnapshot& snapshot) {
    Json assets = Json::array();
    for (const auto& summary : snapshot.assets) {
        assets.push_back(Json{{"symbol", summary.symbol},
                              {"price_usdt", number(summary.mid)},
                              {"best_gross_bps", opt(summary.best_gross_bps, 2)},
                              {"venues_fresh", summary.venues_fresh},
                              {"venues_listing", summary.venues_listing},
                              {"jupiter_token", token_object(summary.jupiter)},
                              {"gate", gate_text(summary.gate)}});
    }
    return Json{{"assets", std::move(assets)}};
}

Json asset_result(std::string_view symbol, const model::MarketSnapshot& snapshot) {
    const model::AssetSummary* summary = find_summary(snapshot, symbol);
    const model::Snapshot& detail = snapshot.detail;
    Json venues = Json::array();
    for (const auto& view : detail.venues) venues.push_back(venue_entry(view));
    Json routes = Json::array();
    // Only the first 10 routes are kept, in the order the detail holds them; venues and lead-lag
    // pairs are all kept.
    for (std::size_t i = 0; i < std::min<std::size_t>(detail.routes.size(), 10); ++i) {
        routes.push_back(route_entry(detail.routes[i]));
    }
    Json lead_lag = Json::array();
    for (const auto& pair : detail.lead_lag) lead_lag.push_back(lag_entry(pair));
    Json events = Json::array();
    // Only the first 20 events are kept, in the detail's order.
    for (std::size_t i = 0; i < std::min<std::size_t>(detail.events.size(), 20); ++i) {
        events.push_back(event_entry(detail.events[i]));
    }
    // With no summary for the symbol, price, token and gate are null, but venues, routes, lead-lag
    // pairs and events still come from the snapshot's detail.
    return Json{{"symbol", std::string(symbol)},
                {"price_usdt", summary != nullptr ? number(summary->mid) : Json(nullptr)},
                {"jupiter_token", summary != nullptr ? token_object(summary->jupiter) : Json(nullptr)},
                {"gate", summary != nullptr ? gate_text(summary->gate) : Json(nullptr)},
                {"venues", std::move(venues)},
                {"routes", std::move(routes)},
                {"lead_lag", std::move(lead_lag)},
                {"moves_measured", detail.moves_measured},
                {"events", std::move(events)}};
}

Json add_result(std::string_view symbol, const model::MarketSnapshot& snapshot, const std::optional<std::string>& note) {
    const model::AssetSummary* summary = find_summary(snapshot, symbol);
    // Gives only the Jupiter token's name, not the name-and-mint object that the watchlist result
    // gives.
    Json token = summary != nullptr && summary->jupiter ? Json(summary->jupiter->name) : Json(nullptr);
    return Json{{"added", std::string(symbol)},
                {"jupiter_token", std::move(token)},
                {"note", note ? Json(*note) : Json(nullptr)}};
}

Json remove_result(std::string_view symbol, const model::MarketSnapshot& snapshot,
                   const std::optional<std::string>& note) {
    // Lists the symbols still in the snapshot's watchlist, which is what is left after the
    // removal.
    Json watchlist = Json::array();
    for (const auto& summary : snapshot.assets) watchlist.push_back(summary.symbol);
    return Json{{"removed", std::string(symbol)},
                {"watchlist", std::move(watchlist)},
                {"note", note ? Json(*note) : Json(nullptr)}};
}

Json new_listings_result(const scanner::ScanSnapshot& snapshot, const std::vector<const scanner::NewListing*>& kept) {
    Json shown = Json::array();
    for (const scanner::NewListing* listing : kept) shown.push_back(listing_entry(*listing));
    // "tokens" counts every listing in the snapshot, while "shown" holds only the kept ones, so it
    // can be shorter.
    Json out = Json{{"last_scan", snapshot.updated ? Json(*snapshot.updated) : Json(nullptr)},
                    {"tokens", snapshot.listings.size()},
                    {"shown", std::move(shown)}};
    // The key is present only when some source failed; otherwise it is left out rather than given
    // as an empty array.
    if (!snapshot.failed.empty()) out["sources_failed"] = snapshot.failed;
    return out;
}

}  // namespace veltrano::mcp
