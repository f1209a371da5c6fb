// The tool table, the argument readers and the JSON results, compared as the text the assistant reads.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop-kit/src/mcp/server.hpp"
#include "src/mcp/calls.hpp"
#include "src/mcp/results.hpp"
#include "src/mcp/serve.hpp"
#include "veltrano/version.hpp"
#include "src/mcp/tools.hpp"

namespace mcp = veltrano::mcp;
namespace model = veltrano_core::model;
namespace scanner = veltrano_core::scanner;
using Json = nlohmann::json;

namespace {

// Results are compared as this text, the form the assistant reads. The expected strings below have
// no whitespace and list keys alphabetically.
std::string text(const Json& value) { return desktop_kit::mcp::pretty(value); }

// Non-finite inputs, used below to check that results turn them into null or drop the member.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(McpToolTable, FiveToolsWithTheirSchemas) {
    const Json tools = mcp::tools();
    // ASSERT rather than EXPECT, because the checks below index tools[0] to tools[4].
    ASSERT_EQ(tools.size(), 5u);
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        names.push_back(tool["name"]);
        // Every tool carries exactly these three members, so any extra member fails here.
        EXPECT_EQ(tool.size(), 3u);  // description, inputSchema, name: nothing else
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
    }
    // The order matters: indexes 1 to 3 are the tools that take a symbol, and index 4 is
    // new_listings.
    EXPECT_EQ(names, (std::vector<std::string>{"watchlist", "asset", "add_asset", "remove_asset", "new_listings"}));
    EXPECT_EQ(text(tools[0]["inputSchema"]), R"({"properties":{},"type":"object"})");
    // The 0 to 120 bounds match the clamp that read_watch_secs applies in the argument cases,
    // where 500 becomes 120.
    EXPECT_EQ(text(tools[1]["inputSchema"]["properties"]["watch_secs"]),
              R"({"description":"Watch this long before answering, to collect price moves for lead/lag and the best )"
              R"(edges: lead/lag needs prices to move. Default 0.","maximum":120,"minimum":0,"type":"integer"})");
    // asset, add_asset and remove_asset share one symbol property, and each one requires it.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(text(tools[i]["inputSchema"]["properties"]["symbol"]),
                  R"({"description":"Ticker, e.g. SOL or $WIF.","type":"string"})");
        EXPECT_EQ(tools[i]["inputSchema"]["required"], Json::array({"symbol"}));
    }
    // The limit bounds of 1 to 100 match read_limit, which clamps 250 to 100 and 0 to 1.
    EXPECT_EQ(text(tools[4]["inputSchema"]),
              R"({"properties":{"fresh_only":{"description":"Only tokens that appeared since this server's first )"
              R"(scan.","type":"boolean"},"limit":{"description":"Default 20.","maximum":100,"minimum":1,"type":)"
              R"("integer"},"min_score":{"description":"Only tokens scored at least this.","type":"integer"}},)"
              R"("type":"object"})");
    // Only a fragment of this description is checked, so the rest of its wording can change
    // without breaking the test.
    EXPECT_NE(tools[4]["description"].get<std::string>().find("in the last 30 days, or have scheduled"),
              std::string::npos);
    // A second call gives an equal table, so the table does not change between calls.
    EXPECT_EQ(mcp::tools(), tools);
}

TEST(McpToolTable, ServerRecordAnnouncesTheProgram) {
    const auto inbound = mcp::server.read(R"({"id":1,"method":"initialize"})");
    // std::get throws if initialize did not produce a Reply, and that fails the test.
    const Json& result = std::get<desktop_kit::mcp::Inbound::Reply>(inbound.value).message["result"];
    EXPECT_EQ(result["serverInfo"], (Json{{"name", "veltrano"}, {"version", veltrano::version}}));
    // Only the start and end of the instructions are pinned, so the middle can be edited freely.
    EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Veltrano follows crypto assets on Binance"));
    EXPECT_TRUE(result["instructions"].get<std::string>().ends_with("that these instructions leave out."));
    EXPECT_FALSE(mcp::server.library);
}

TEST(McpArguments, ReadersTakeOnlyTheForms_TheyAccept) {
    const auto args = [](const char* json) { return Json::parse(json); };
    struct Case {
        const char* json;
        std::uint32_t watch;
        std::size_t limit;
        std::optional<std::int64_t> min_score;
        bool fresh;
        const char* symbol;
    };
    // Each row gives one arguments object and what each reader should return. Strings, booleans,
    // non-integral numbers, 10.0 and 1e1 all fall back to the default. watch_secs -3 reads as 0,
    // but limit -5 gives 20, not 1. A min_score of 2^63 is too big for int64 and gives nullopt,
    // while INT64_MIN is accepted. A limit of UINT64_MAX clamps to 100. A symbol comes back
    // untrimmed, as " $sol " shows. A null or array argument gives every default.
    const std::vector<Case> cases = {
        {R"({})", 0, 20, std::nullopt, false, ""},
        {R"({"watch_secs":5,"limit":7,"min_score":-1,"fresh_only":true,"symbol":" $sol "})", 5, 7, -1, true, " $sol "},
        {R"({"watch_secs":500,"limit":250,"min_score":3})", 120, 100, 3, false, ""},
        {R"({"watch_secs":0,"limit":0,"min_score":2.5,"fresh_only":"true"})", 0, 1, std::nullopt, false, ""},
        {R"({"watch_secs":-3,"limit":-5,"min_score":"3","fresh_only":1,"symbol":42})", 0, 20, std::nullopt, false,
         ""},
        {R"({"watch_secs":10.0,"limit":7.5,"min_score":1e1,"symbol":null})", 0, 20, std::nullopt, false, ""},
        {R"({"watch_secs":1e1,"limit":"7","min_score":9223372036854775808})", 0, 20, std::nullopt, false, ""},
        {R"({"watch_secs":"10","limit":18446744073709551615,"min_score":-9223372036854775808})", 0, 100,
         std::numeric_limits<std::int64_t>::min(), false, ""},
        {R"(null)", 0, 20, std::nullopt, false, ""},
        {R"([{"symbol":"SOL"}])", 0, 20, std::nullopt, false, ""},
    };
    // Each reader is checked on its own, and a failure prints the JSON of its row.
    for (const auto& c : cases) {
        const Json a = args(c.json);
        EXPECT_EQ(mcp::read_watch_secs(a), c.watch) << c.json;
        EXPECT_EQ(mcp::read_limit(a), c.limit) << c.json;
        EXPECT_EQ(mcp::read_min_score(a), c.min_score) << c.json;
        EXPECT_EQ(mcp::read_fresh_only(a), c.fresh) << c.json;
        EXPECT_EQ(mcp::read_symbol(a), c.symbol) << c.json;
    }
}

TEST(McpResults, RoundingHalvesAwayFromZeroAndNonFiniteIsNull) {
    // Halves round away from zero: 12.5 becomes 13.0 and -12.5 becomes -13.0. Whole results still
    // print ".0", so a double is stored. 1e308 at two decimals stays 1e+308 rather than becoming
    // null. Infinity, NaN and nullopt all become null.
    const std::vector<std::tuple<std::optional<double>, int, std::string>> cases = {
        {-3.456, 2, "-3.46"}, {7.125, 2, "7.13"},   {12.5, 0, "13.0"},  {-12.5, 0, "-13.0"}, {0.0, 0, "0.0"},
        {29.96, 1, "30.0"},   {0.05, 1, "0.1"},     {inf, 2, "null"},   {-inf, 0, "null"},  {not_a_number, 1, "null"},
        {std::nullopt, 2, "null"}, {1e308, 2, "1e+308"},
    };
    for (const auto& [value, decimals, expected] : cases) {
        EXPECT_EQ(mcp::opt(value, decimals).dump(), expected) << decimals;
    }
}

namespace {

// The values are chosen to show rounding in the venue entry. Spread 75.1849 becomes 75.18,
// vs_median -0.005 becomes -0.01, and lag and network ±12.5 become ±13.0. age_ms and poll_ms do
// not appear in the expected entry.
model::VenueView quoted(model::Venue venue) {
    model::VenueView view;
    view.venue = venue;
    view.connection = model::ConnState::Connected;
    view.bid = 99.5;
    view.ask = 100.25;
    view.spread_bps = 75.1849;
    view.age_ms = 40;
    view.vs_median_bps = -0.005;
    view.lag_ms = 12.5;
    view.network_ms = -12.5;
    view.poll_ms = 6000;
    view.taker_fee_bps = 10;
    view.quotes_per_sec = 14;
    view.stale = false;
    return view;
}

model::MarketSnapshot market_with_detail() {
    model::MarketSnapshot snapshot;
    model::AssetSummary sol;
    sol.symbol = "SOL";
    sol.mid = 142.125;
    sol.best_gross_bps = 7.125;
    sol.venues_fresh = 3;
    sol.venues_listing = 6;
    // Only the mint and name of the token appear in results; the middle member does not.
    sol.jupiter = model::JupToken{"So11111111111111111111111111111111111111112", 9, "Wrapped SOL"};
    sol.gate = model::GateListing::trading();
    model::AssetSummary bare;
    bare.symbol = "NEW";
    bare.best_gross_bps = -3.456;
    // Assets stay in this order, SOL then NEW, which is the order remove_result reports as the
    // watchlist.
    snapshot.assets = {sol, bare};
    snapshot.detail = model::Snapshot::empty();
    // Index 0 is reported as Binance and index 5 as Jupiter, so every other venue keeps the state
    // that empty() gives it.
    snapshot.detail.venues[0] = quoted(model::Venue::Binance);
    snapshot.detail.venues[5].taker_fee_bps = 0;
    snapshot.detail.venues[5].not_listed = true;
    // There are 30 routes, and the asset result keeps the first ten. The tenth, i=9, has gross 21
    // and net 10.004-9=1.004, which shows as 1.0. Its infinite best edge is dropped.
    for (int i = 0; i < 30; ++i) {
        snapshot.detail.routes.push_back(
            {model::Venue::Bybit, model::Venue::Okx, 30.0 - i, 10.004 - i, inf});
    }
    // Both pairs are kept: 12.5 ms rounds to 13.0 and 0.4 ms rounds to 0.0.
    snapshot.detail.lead_lag = {{model::Venue::Okx, model::Venue::Mexc, 12.5, 7, true},
                                {model::Venue::Gate, model::Venue::Jupiter, 0.4, 2, false}};
    // The kinds cycle through four values. Only the first 20 events survive, so event 19 has kind
    // 3, which is reported as "listing", and event 0 is "edge".
    for (int i = 0; i < 200; ++i) {
        snapshot.detail.events.push_back({"14:03:07." + std::to_string(100 + i), "line " + std::to_string(i),
                                          static_cast<model::EventKind>(i % 4)});
    }
    snapshot.detail.moves_measured = 77;
    snapshot.selected = "SOL";
    return snapshot;
}

}  // namespace

TEST(McpResults, WatchlistEntriesDropWhatIsNotKnown) {
    // An empty snapshot still yields an assets member, holding an empty array.
    EXPECT_EQ(text(mcp::watchlist_result(model::MarketSnapshot{})), R"({"assets":[]})");
    EXPECT_EQ(text(mcp::watchlist_result(market_with_detail())),
              R"({"assets":[{"best_gross_bps":7.13,"gate":"Gate trades the USDT pair","jupiter_token":{"mint":)"
              R"("So11111111111111111111111111111111111111112","name":"Wrapped SOL"},"price_usdt":142.125,)"
              R"("symbol":"SOL","venues_fresh":3,"venues_listing":6},)"
              R"({"best_gross_bps":-3.46,"symbol":"NEW","venues_fresh":0,"venues_listing":0}]})");
}

TEST(McpResults, AssetResultKeepsSixVenuesTenRoutesAllPairsAndTwentyEvents) {
    // The result is parsed back from its text, so the members can be checked one by one.
    const Json result = Json::parse(text(mcp::asset_result("SOL", market_with_detail())));
    EXPECT_EQ(result["symbol"], "SOL");
    EXPECT_EQ(result["price_usdt"], 142.125);
    EXPECT_EQ(result["jupiter_token"]["name"], "Wrapped SOL");
    EXPECT_EQ(result["gate"], "Gate trades the USDT pair");
    ASSERT_EQ(result["venues"].size(), 6u);
    EXPECT_EQ(result["venues"][0].dump(),
              R"({"ask":100.25,"bid":99.5,"connection":"connected","lag_ms":13.0,"network_ms":-13.0,)"
              R"("not_listed":false,"quotes_per_sec":14,"spread_bps":75.18,"stale":false,"taker_fee_bps":10.0,)"
              R"("venue":"Binance","vs_median_bps":-0.01})");
    // A venue that never quoted: only the members that always exist.
    EXPECT_EQ(result["venues"][5].dump(),
              R"({"connection":"connecting","not_listed":true,"quotes_per_sec":0,"stale":true,"taker_fee_bps":0.0,)"
              R"("venue":"Jupiter"})");
    // The ten kept routes are the first ten in order, which is why routes[9] holds the i=9 values.
    ASSERT_EQ(result["routes"].size(), 10u);
    // A best edge that is not finite drops out of the route entry.
    EXPECT_EQ(result["routes"][9].dump(), R"({"buy_on":"Bybit","gross_bps":21.0,"net_bps":1.0,"sell_on":"OKX"})");
    EXPECT_EQ(result["lead_lag"].dump(),
              R"([{"follower":"MEXC","leader":"OKX","median_delay_ms":13.0,"moves_matched":7,"reliable":true},)"
              R"({"follower":"Jupiter","leader":"Gate","median_delay_ms":0.0,"moves_matched":2,"reliable":false}])");
    EXPECT_EQ(result["moves_measured"], 77);
    ASSERT_EQ(result["events"].size(), 20u);
    EXPECT_EQ(result["events"][0].dump(), R"({"at":"14:03:07.100","kind":"edge","text":"line 0"})");
    EXPECT_EQ(result["events"][19]["kind"], "listing");

    // A symbol without a summary: no price, token or Gate text, but the detail as it stands.
    const Json other = Json::parse(text(mcp::asset_result("XYZ", market_with_detail())));
    // XYZ has no summary, so those members are absent.
    EXPECT_FALSE(other.contains("price_usdt") || other.contains("jupiter_token") || other.contains("gate"));
    // The detail is reported whatever symbol is asked for, so it still shows six venues.
    EXPECT_EQ(other["venues"].size(), 6u);
}

TEST(McpResults, AddAndRemoveResults) {
    model::MarketSnapshot snapshot = market_with_detail();
    // The note is the command's own outcome, whatever the snapshot's latest notice says.
    snapshot.notice = "BTC added without Jupiter: token lookup failed (timeout)";
    // With no note, the result names the Jupiter token from SOL's summary.
    EXPECT_EQ(text(mcp::add_result("SOL", snapshot, std::nullopt)), R"({"added":"SOL","jupiter_token":"Wrapped SOL"})");
    // The j delimiter is needed because the text contains `)"`, which would end a plain R"(
    // string.
    EXPECT_EQ(text(mcp::add_result("NEW", snapshot, "NEW added without Jupiter: token lookup failed (timeout)")),
              R"j({"added":"NEW","note":"NEW added without Jupiter: token lookup failed (timeout)"})j");
    // BTC is not in the snapshot, yet the removal is reported anyway. The watchlist is read from
    // the snapshot as given.
    EXPECT_EQ(text(mcp::remove_result("BTC", snapshot, std::nullopt)), R"({"removed":"BTC","watchlist":["SOL","NEW"]})");
    EXPECT_EQ(text(mcp::remove_result("SOL", model::MarketSnapshot{}, std::nullopt)),
              R"({"removed":"SOL","watchlist":[]})");
    // A note, when given, sits next to the removed symbol and the watchlist.
    EXPECT_EQ(text(mcp::remove_result("SOL", model::MarketSnapshot{}, "could not save the watchlist: Permission denied")),
              R"({"note":"could not save the watchlist: Permission denied","removed":"SOL","watchlist":[]})");
}

TEST(McpResults, NewListingsEntriesAndEdgeFlags) {
    scanner::NewListing listing;
    listing.base = "ABC";
    listing.name = "Abc Token";
    listing.date = "05 Mar 14:30";
    listing.when = "3 d ago";
    // Gate's values round to a whole-number volume and a one-decimal spread, 120000.0 and 12.3.
    // MEXC has no volume and an infinite spread, so its entry shows only the exchange.
    listing.venues = {{scanner::Exchange::Gate, 120000.4, 12.345}, {scanner::Exchange::Mexc, std::nullopt, inf}};
    // 120000.5 rounds away from zero to 120001.0.
    listing.volume = 120000.5;
    listing.change_pct = 12.345;
    listing.spread_bps = 12.35;
    // Net 29.96 shows as 30.0 but is reported as not open. The edge_of case with net exactly 30 is
    // open.
    listing.edge = scanner::Edge{scanner::Exchange::Mexc, scanner::Exchange::Gate, 100.0, 29.96, std::nullopt};
    listing.mcap = 2.5e6;
    listing.holders = 1234;
    listing.on_alpha = true;
    // Each signal is reported as its text prefixed with + or - according to its flag.
    listing.signals = {{true, "listed on 2 exchanges"}, {false, "thin book"}};
    listing.score = 3;
    listing.fresh = true;

    scanner::ScanSnapshot scan;
    scan.updated = "14:05:00";
    scan.listings = {listing, listing};
    // The second argument lists the listings to show. tokens counts every listing in the scan, so
    // it gives 2 while only one is shown.
    const Json result = Json::parse(text(mcp::new_listings_result(scan, {&scan.listings[0]})));
    EXPECT_EQ(result["last_scan"], "14:05:00");
    EXPECT_EQ(result["tokens"], 2);
    // sources_failed appears only when some source failed.
    EXPECT_FALSE(result.contains("sources_failed"));
    // The comparison is between parsed values, so key order does not matter. binance_futures shows
    // false because it is never set.
    EXPECT_EQ(result["shown"][0], Json::parse(
        R"({"age":"3 d ago","best_edge":{"gross_bps":100.0,"net_bps":30.0,"open":false,"route":"MEXC \u2192 Gat)"
        R"(e","suspect":false},"binance_alpha":true,"binance_futures":false,"change_24h_pct":12.35,"holders":12)"
        R"(34,"listed":"05 Mar 14:30","market_cap_usd":2500000.0,"name":"Abc Token","new_since_start":true,"sco)"
        R"(re":3,"signals":["+listed on 2 exchanges","-thin book"],"spread_bps":12.4,"symbol":"ABC","trades_on")"
        R"(:[{"exchange":"Gate","spread_bps":12.3,"volume_usd":120000.0},{"exchange":"MEXC"}],"volume_usd":1200)"
        R"(01.0})"));

    // Builds a scan holding one listing with the given edge and returns just that listing's
    // best_edge entry.
    const auto edge_of = [&](scanner::Edge edge) {
        scanner::NewListing copy = listing;
        copy.edge = std::move(edge);
        scanner::ScanSnapshot one;
        one.updated = "x";
        one.listings = {copy};
        return Json::parse(text(mcp::new_listings_result(one, {&one.listings[0]})))["shown"][0]["best_edge"];
    };
    using scanner::Exchange;
    EXPECT_EQ(edge_of({Exchange::Gate, Exchange::Mexc, 100, 30, std::nullopt})["open"], true);
    // A gross of 2000 with a net of 1900 is flagged as suspect and is not open.
    const Json suspect = edge_of({Exchange::Gate, Exchange::Mexc, 2000, 1900, std::nullopt});
    EXPECT_EQ(suspect["open"], false);
    EXPECT_EQ(suspect["suspect"], true);
    // A blocking reason keeps the edge closed and appears as the blocked text.
    const Json blocked = edge_of({Exchange::Gate, Exchange::Mexc, 100, 80, std::string("Gate deposits closed")});
    EXPECT_EQ(blocked["open"], false);
    EXPECT_EQ(blocked["blocked"], "Gate deposits closed");

    scanner::NewListing plain = listing;
    // Clearing these optionals should drop their members from the entry.
    plain.edge.reset();
    plain.change_pct.reset();
    plain.holders.reset();
    scan.listings = {plain};
    scan.failed = {"Bybit: timeout"};
    // An empty list of pointers shows nothing, though the failed sources are still reported.
    const Json failed = Json::parse(text(mcp::new_listings_result(scan, {})));
    EXPECT_EQ(failed["shown"], Json::array());
    EXPECT_EQ(failed["sources_failed"], Json::array({"Bybit: timeout"}));
    const Json kept = Json::parse(text(mcp::new_listings_result(scan, {&scan.listings[0]})))["shown"][0];
    EXPECT_FALSE(kept.contains("best_edge") || kept.contains("change_24h_pct") || kept.contains("holders"));
}
