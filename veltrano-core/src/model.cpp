/*
 * Implements the out-of-line parts of the model: venue display names, time-stamped event lines,
 * the Gate status texts, the empty detail snapshot, and the watchlist's JSON reading and writing.
 * Reading goes from assets_from_json to asset_from_json, then optional_token, then
 * token_from_json. Each level wraps a failure in its own context, so one error can read as entry
 * 3, then "jupiter", then token decimals. Writing always produces the object form, which the
 * reader accepts back.
 */
#include "veltrano-core/src/model.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/local_time.hpp"
#include "base/numbers.hpp"

namespace veltrano_core::model {

namespace json = base::json;

std::string_view display_name(Venue venue) {
    switch (venue) {
        case Venue::Binance: return "Binance";
        case Venue::Bybit: return "Bybit";
        case Venue::Mexc: return "MEXC";
        case Venue::Gate: return "Gate";
        case Venue::Okx: return "OKX";
        case Venue::Jupiter: return "Jupiter";
    }
    // Only reached for a value outside the six enumerators, such as one cast from an unchecked
    // byte.
    return "?";
}

Event Event::now(EventKind kind, std::string text) {
    // Delegates to stamped with the system clock's wall time; callers that need a fixed time call
    // stamped directly.
    return stamped(kind, std::move(text), base::system_clock().wall_now());
}

Event Event::stamped(EventKind kind, std::string text, base::WallInstant at) {
    return Event{base::format_local(at, "%H:%M:%S%.3f"), std::move(text), kind};
}

std::string fmt_local(std::int64_t unix_seconds, std::string_view pattern) {
    return base::fmt_local(unix_seconds, pattern);
}

std::string GateListing::short_text() const {
    switch (kind_) {
        case Kind::NotListed: return "not on Gate";
        case Kind::Delisted: return "Gate: delisted";
        case Kind::CoinAdded: return deposits_open_ ? "Gate: deposits open" : "Gate: coin added";
        case Kind::PairAdded:
            // The header documents buy_start as present only when Gate announced a future start,
            // so the row shows that date, such as "Gate: opens 05 Mar 14:00". fmt_local falls back
            // to the plain seconds when the value has no calendar date.
            if (buy_start_) return "Gate: opens " + fmt_local(*buy_start_, "%d %b %H:%M");
            return "Gate: pair added";
        case Kind::Trading: return "Gate: trading";
    }
    // Like the other switches here, reached only for a Kind value outside the enumerators.
    return {};
}

std::string GateListing::describe() const {
    switch (kind_) {
        case Kind::NotListed: return "Gate does not list the coin";
        case Kind::Delisted: return "Gate has delisted the coin";
        case Kind::CoinAdded:
            return deposits_open_ ? "Gate added the coin with deposits open, no USDT pair yet"
                                  : "Gate added the coin, deposits closed, no USDT pair yet";
        case Kind::PairAdded:
            // The event-log sentence carries the year, while the short row text does not.
            if (buy_start_) return "Gate added the USDT pair, buying opens " + fmt_local(*buy_start_, "%Y-%m-%d %H:%M");
            return "Gate added the USDT pair, trading not open yet";
        case Kind::Trading: return "Gate trades the USDT pair";
    }
    return {};
}

// Builds one view per venue in all_venues order, so views[index_of(v)] is venue v. Every optional
// keeps its default of absent.
Snapshot Snapshot::empty() {
    Snapshot snapshot;
    snapshot.venues.reserve(venue_count);
    for (Venue venue : all_venues) {
        VenueView view;
        view.venue = venue;
        view.connection = ConnState::Connecting;
        view.taker_fee_bps = 0;
        view.quotes_per_sec = 0;
        view.stale = true;
        view.not_listed = false;
        snapshot.venues.push_back(view);
    }
    return snapshot;
}

namespace {

// The decimals range 0..255 is checked before the narrowing cast, so the cast to uint8_t cannot
// wrap. Array-form errors gain a context naming the position. Object-form errors pass through
// unchanged.
base::Result<JupToken> token_from_json(const json::Json& value) {
    JupToken token;
    if (value.is_array()) {
        if (value.size() != 3) return base::fail("a token array must hold exactly three values (mint, decimals, name)");
        auto mint = json::as_string(value[0]);
        if (!mint) return base::fail(std::move(mint).error().context("token mint"));
        auto decimals = json::as_integer(value[1], 0, 255);
        if (!decimals) return base::fail(std::move(decimals).error().context("token decimals"));
        auto name = json::as_string(value[2]);
        if (!name) return base::fail(std::move(name).error().context("token name"));
        token.mint = std::move(*mint);
        token.decimals = static_cast<std::uint8_t>(*decimals);
        token.name = std::move(*name);
        return token;
    }
    if (!value.is_object()) return base::fail("a token must be an object or an array");
    auto mint = json::get_string(value, "mint");
    if (!mint) return base::fail(std::move(mint).error());
    auto decimals = json::get_integer(value, "decimals", 0, 255);
    if (!decimals) return base::fail(std::move(decimals).error());
    auto name = json::get_string(value, "name");
    if (!name) return base::fail(std::move(name).error());
    token.mint = std::move(*mint);
    token.decimals = static_cast<std::uint8_t>(*decimals);
    token.name = std::move(*name);
    return token;
}

// A missing key (nullptr) and an explicit JSON null both mean no token. Only a present, non-null
// value must parse, so {"symbol":"SOL"} gives an asset without a token.
base::Result<std::optional<JupToken>> optional_token(const json::Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<JupToken>{};
    auto token = token_from_json(*value);
    if (!token) return base::fail(std::move(token).error().context("\"jupiter\""));
    return std::optional<JupToken>(std::move(*token));
}

base::Result<Asset> asset_from_json(const json::Json& value) {
    Asset asset;
    if (value.is_array()) {
        if (value.size() != 2) return base::fail("an asset array must hold exactly two values (symbol, token)");
        auto symbol = json::as_string(value[0]);
        if (!symbol) return base::fail(std::move(symbol).error().context("asset symbol"));
        // Indexing 1 is in range because the size check above requires exactly two elements.
        auto token = optional_token(&value[1]);
        if (!token) return base::fail(std::move(token).error());
        asset.symbol = std::move(*symbol);
        asset.jupiter = std::move(*token);
        return asset;
    }
    if (!value.is_object()) return base::fail("an asset must be an object or an array");
    auto symbol = json::get_string(value, "symbol");
    if (!symbol) return base::fail(std::move(symbol).error());
    auto found = value.find("jupiter");
    // The key's absence is turned into nullptr, so a missing "jupiter" is treated the same as
    // null.
    auto token = optional_token(found == value.end() ? nullptr : &*found);
    if (!token) return base::fail(std::move(token).error());
    asset.symbol = std::move(*symbol);
    asset.jupiter = std::move(*token);
    return asset;
}

}  // namespace

// The first bad entry rejects the whole list. The context is 1-based, so a failure at root[2]
// reads "entry 3".
base::Result<std::vector<Asset>> assets_from_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return base::fail(std::move(parsed).error());
    const json::Json& root = *parsed;
    if (!root.is_array()) return base::fail("the watchlist must be a JSON array");
    std::vector<Asset> assets;
    assets.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
        auto asset = asset_from_json(root[i]);
        if (!asset) return base::fail(std::move(asset).error().context("entry " + base::format_uint(i + 1)));
        assets.push_back(std::move(*asset));
    }
    return assets;
}

std::string assets_to_json(const std::vector<Asset>& assets) {
    json::OrderedJson root = json::OrderedJson::array();
    for (const Asset& asset : assets) {
        json::OrderedJson entry = json::OrderedJson::object();
        entry["symbol"] = asset.symbol;
        if (asset.jupiter) {
            json::OrderedJson token = json::OrderedJson::object();
            token["mint"] = asset.jupiter->mint;
            token["decimals"] = asset.jupiter->decimals;
            token["name"] = asset.jupiter->name;
            entry["jupiter"] = std::move(token);
        } else {
            // The key is written as null rather than left out, so every entry has both keys. The
            // reader treats null and a missing key the same way.
            entry["jupiter"] = nullptr;
        }
        root.push_back(std::move(entry));
    }
    return json::dump_pretty(root);
}

}  // namespace veltrano_core::model
