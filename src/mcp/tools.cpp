/*
 * Builds the argument descriptions the server announces for tools/list, one object per tool with
 * name, description and inputSchema, pushed in the order the assistant sees them. The tool helper
 * wraps a caller's properties in an object schema and adds a required list only when one is given.
 * symbol_property gives three tools the same symbol argument. new_listings_description splices the
 * scanner's window length into its text, so the description follows that constant. Nothing is
 * cached: each call rebuilds the same array.
 */
#include "src/mcp/tools.hpp"

#include <string>

#include "veltrano-core/src/scanner/assess.hpp"

namespace veltrano::mcp {

namespace {

using Json = nlohmann::json;

// Shared by asset, add_asset and remove_asset, so all three describe the symbol argument in the
// same words.
Json symbol_property() { return Json{{"type", "string"}, {"description", "Ticker, e.g. SOL or $WIF."}}; }

// A null required (the default) leaves the key out, and every argument stays optional; watchlist
// passes an empty object, so its schema still has a properties key, holding {}.
Json tool(const char* name, std::string description, Json properties, Json required = nullptr) {
    Json schema = Json{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.is_null()) schema["required"] = std::move(required);
    return Json{{"name", name}, {"description", std::move(description)}, {"inputSchema", std::move(schema)}};
}

// The window length comes from the scanner's assessment, so a change there changes this text too:
// were window_days 30, it would read "in the last 30 days".
std::string new_listings_description() {
    return "Tokens Gate or MEXC listed against USDT in the last " +
           std::to_string(veltrano_core::scanner::assess::window_days) +
           " days, or have scheduled, that Binance spot doesn't list: where each trades, its volume, spread and 24 h "
           "change, the best edge between exchanges, market cap and holders, whether Binance already follows it "
           "through futures or Alpha, and the signals behind its score (+ raised it, - lowered it). Best score first. "
           "The first scan after start takes up to a minute or two.";
}

}  // namespace

Json tools() {
    Json list = Json::array();
    list.push_back(tool("watchlist",
                        "Every followed asset: median price across venues, best gross cross-venue edge right now in "
                        "bps, how many venues quote it fresh, its Solana token on Jupiter and where Gate stands on "
                        "listing it.",
                        Json::object()));
    // The 0 to 120 bounds on watch_secs only describe the argument to the assistant; nothing in
    // this file checks them.
    list.push_back(tool(
        "asset",
        "One followed asset in detail: each venue's bid, ask, spread, deviation from the median and lag; every "
        "buy-on-one, sell-on-another route in bps, gross and net of taker fees, with the best seen; which venue follows "
        "which and by how many ms; and recent events.",
        Json{{"symbol", symbol_property()},
             {"watch_secs",
              Json{{"type", "integer"},
                   {"minimum", 0},
                   {"maximum", 120},
                   {"description",
                    "Watch this long before answering, to collect price moves for lead/lag and the best edges: "
                    "lead/lag needs prices to move. Default 0."}}}},
        Json::array({"symbol"})));
    list.push_back(tool("add_asset", "Adds an asset to the watchlist, looking up its Solana token on Jupiter.",
                        Json{{"symbol", symbol_property()}}, Json::array({"symbol"})));
    list.push_back(tool("remove_asset", "Removes an asset from the watchlist, in the app too. Ask the user first.",
                        Json{{"symbol", symbol_property()}}, Json::array({"symbol"})));
    // No required list here: a call may send no arguments at all and take the defaults; limit is
    // bounded from 1 to 100, min_score not at all.
    list.push_back(tool(
        "new_listings", new_listings_description(),
        Json{{"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"description", "Default 20."}}},
             {"min_score", Json{{"type", "integer"}, {"description", "Only tokens scored at least this."}}},
             {"fresh_only",
              Json{{"type", "boolean"}, {"description", "Only tokens that appeared since this server's first scan."}}}}));
    return list;
}

}  // namespace veltrano::mcp
