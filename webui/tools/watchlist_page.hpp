/*
 * Builds a market-shaped page as a node tree from a `PageState` held in a `Signal` read from
 * context. `prices(step)` makes deterministic state, and `MarketPage` maps it to one `WatchRow`
 * per row, keyed by symbol, and one `VenueCard` per venue, keyed by name. Props carry plain values
 * plus one shared callback, with defaulted `==`, so props built from equal rows or venues compare
 * equal. `fixed` formats every number shown.
 */
#pragma once
// A page shaped like the market window: 20 watchlist rows and 6 venue cards, each a component with value props.
// `prices(step)` gives a state where every price differs from the previous step's. Used by the render benchmark
// and the page timing tool.

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "webui/hooks.hpp"
#include "webui/node.hpp"

namespace webui::sample {

// Formats with exactly `decimals` digits after the point, e.g. `fixed(100.01, 4)` gives
// "100.0100"; if `to_chars` fails, such as when the 64-byte buffer is too small, a dash is
// returned instead.
inline std::string fixed(double v, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string("–");
}

struct Row {
    std::string symbol;
    double mid = 0;
    double edge_bps = 0;
    int fresh = 0, listing = 0;
    friend bool operator==(const Row&, const Row&) = default;
};
struct RowProps {
    Row row;
    bool active = false;
    Callback<std::string> on_select;
    friend bool operator==(const RowProps&, const RowProps&) = default;
};
inline Node WatchRow(const RowProps& p) {
    const Row& r = p.row;
    auto on_select = p.on_select;
    std::string sym = r.symbol;
    // The callback and symbol are copied into the click lambda so it holds no reference into `p`.
    // Example: an `edge_bps` of 25 reads "25.0 bps (0.250 %)", and the row gets class "edge pos"
    // only when `edge_bps` > 0. The remove button's click stops propagation, so it does not also
    // select the row.
    return el("li").cls(p.active ? "item active" : "item").on_click([on_select, sym] { on_select(sym); })
        .add(el("div").cls("item-top").add(el("strong").text(r.symbol)).add(el("span").cls("num").text(fixed(r.mid, 4))))
        .add(el("div").cls("item-bottom small")
                 .add(el("span").title("Best gross edge between two venues").cls(r.edge_bps > 0 ? "edge pos" : "edge")
                          .text(fixed(r.edge_bps, 1) + " bps (" + fixed(r.edge_bps / 100, 3) + " %)"))
                 .add(el("span").title("Venues quoting now / venues listing it").cls("muted")
                          .text(std::to_string(r.fresh) + "/" + std::to_string(r.listing)))
                 .add(el("button").cls("remove").title("Stop following " + r.symbol).on_click([] {}, kStopPropagation)
                          .text("×")));
}

struct Venue {
    std::string name;
    double bid = 0, ask = 0, spread_bps = 0, dev_bps = 0, lag_ms = 0, net_ms = 0, fee_bps = 10;
    int age_ms = 0;
    double rate = 0;
    friend bool operator==(const Venue&, const Venue&) = default;
};
struct VenueProps {
    Venue view;
    friend bool operator==(const VenueProps&, const VenueProps&) = default;
};
inline Node VenueCard(const VenueProps& p) {
    const Venue& v = p.view;
    // Returns a term and value as two sibling nodes (dt, dd), which `.add` takes as a vector; an
    // empty `cls` is the default.
    auto pair = [](std::string term, std::string value, std::string cls = {}) {
        std::vector<Node> out;
        out.push_back(el("dt").text(std::move(term)));
        out.push_back(el("dd").cls(std::move(cls)).text(std::move(value)));
        return out;
    };
    return el("div").cls("card venue")
        .add(el("div").cls("venue-head").add(el("h3").text(v.name))
                 .add(el("span").cls("status").add(el("span").cls("dot ok")).text("live")))
        .add(el("div").cls("book")
                 .add(el("div").cls("side").add(el("div").cls("label").text("Bid")).add(el("div").cls("px bid").text(fixed(v.bid, 4))))
                 .add(el("div").cls("side").add(el("div").cls("label").text("Ask")).add(el("div").cls("px ask").text(fixed(v.ask, 4)))))
        .add(el("dl").cls("stats")
                 .add(pair("Spread", fixed(v.spread_bps, 1) + " bps"))
                 .add(pair("Last quote", std::to_string(v.age_ms) + " ms ago"))
                 .add(pair("Rate", fixed(v.rate, 1) + "/s"))
                 .add(pair("vs median", fixed(v.dev_bps, 1) + " bps", v.dev_bps > 10 ? "dev-far" : ""))
                 .add(pair("Lag", fixed(v.lag_ms, 0) + " ms"))
                 .add(pair("Network", fixed(v.net_ms, 0) + " ms"))
                 .add(pair("Taker fee", fixed(v.fee_bps, 1) + " bps")));
}

struct PageState {
    std::vector<Row> rows;
    std::vector<Venue> venues;
    friend bool operator==(const PageState&, const PageState&) = default;
};

// Every field that depends on `step` moves with it. Mid, bid and ask scale by `k`, and edge,
// spread, deviation and rate grow by 0.1 per step. Lag, network and age cycle via `step % 7`, `%
// 5` and `% 50`. The venue at index 2 gets a 5 bps fee, the others 10.
inline PageState prices(int step) {
    static const std::array<const char*, 20> symbols = {"BTC", "ETH", "SOL", "JUP", "BNB", "XRP", "ADA",
                                                        "DOGE", "AVAX", "DOT", "LINK", "TON", "TRX", "SHIB",
                                                        "LTC", "BCH", "NEAR", "APT", "ARB", "OP"};
    static const std::array<const char*, 6> venues = {"Binance", "Bybit", "MEXC", "Gate", "OKX", "Jupiter"};
    PageState s;
    // Step 1 gives k = 1.0001, so row 0's mid of 100 becomes 100.01, which shows as "100.0100".
    double k = 1.0 + step * 0.0001;
    for (std::size_t i = 0; i < symbols.size(); ++i)
        s.rows.push_back(Row{symbols[i], (100.0 + i * 37.5) * k, 3.5 + step * 0.1 + i, 5, 6});
    for (std::size_t i = 0; i < venues.size(); ++i)
        s.venues.push_back(Venue{venues[i], 150.01 * k + i * 0.01, 150.05 * k + i * 0.01, 2.7 + step * 0.1,
                                 1.2 + i + step * 0.1, 20.0 + i + step % 7, 40.0 + i + step % 5, i == 2 ? 5.0 : 10.0,
                                 120 + step % 50, 8.5 + step * 0.1});
    return s;
}

// The root: reads the page state from context.
inline Node MarketPage() {
    auto state = use_context<Signal<PageState>>();
    // One no-op callback is made here and shared by all rows' props.
    auto on_select = use_callback<std::string>([](std::string) {});
    const PageState& s = state.get();
    std::vector<Node> rows, cards;
    for (auto& r : s.rows)
        rows.push_back(component(WatchRow, RowProps{r, r.symbol == "SOL", on_select}).key(r.symbol));
    // Cards are keyed by venue name, so the six names must stay distinct.
    for (auto& v : s.venues) cards.push_back(component(VenueCard, VenueProps{v}).key(v.name));
    return el("div").cls("layout")
        .add(el("aside").cls("watchlist").add(el("h3").text("Watchlist")).add(el("ul").add(std::move(rows))))
        .add(el("main").cls("app").add(el("section").cls("venues").add(std::move(cards))));
}

}  // namespace webui::sample
