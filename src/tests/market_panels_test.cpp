// The market view's cards: routes, event log, lead-lag and venue cards.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/components/event_log.hpp"
#include "src/components/lag.hpp"
#include "src/components/routes.hpp"
#include "src/components/venue_card.hpp"
#include "src/tests/panel_harness.hpp"

namespace model = veltrano_core::model;
namespace routes = veltrano::components::routes;
namespace event_log = veltrano::components::event_log;
namespace lag = veltrano::components::lag;
namespace venue_card = veltrano::components::venue_card;
using veltrano::components::testing::PanelHarness;
using veltrano::components::testing::attr_of;
using veltrano::components::testing::text_of;
using model::Venue;

namespace {

// Infinity and quiet NaN are fed into the figures so that the tests can pin how the cards print
// and classify values that are not finite.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Gathers the text of every node matching the selector, in the order query_all returns them, so
// that a whole column of paragraphs or list lines can be compared in one assertion.
std::vector<std::string> texts(const PanelHarness& ph, std::string_view selector) {
    std::vector<std::string> out;
    for (const auto* n : ph.h.page().query_all(selector)) out.push_back(text_of(n));
    return out;
}

// Aggregate-initialises a Route in field order: buy venue, sell venue, gross, net, best.
model::Route route(Venue buy, Venue sell, double gross, double net, double best) { return {buy, sell, gross, net, best}; }

TEST(RoutesPanel, RowsWaitingLineAndMoreRoutes) {
    const struct {
        std::size_t routes;
        bool waiting;
        std::size_t rows;
        const char* more;  // nullptr: no more-routes line
    } cases[] = {{0, true, 0, nullptr}, {1, true, 1, nullptr}, {2, false, 2, nullptr},
                 {5, false, 5, nullptr}, {7, false, 5, "2 more routes below zero edge or smaller"}};
    // The cases show that at most five rows are drawn: seven routes give five rows and a line
    // counting the other two. The waiting line appears only for zero or one route.
    for (const auto& c : cases) {
        PanelHarness ph;
        // Every route is identical, so the row count and the trailing lines can depend only on the
        // length of the list.
        std::vector<model::Route> list(c.routes, route(Venue::Bybit, Venue::Jupiter, 1, 1, 1));
        ph.mount(routes::RoutesPanel, routes::RoutesPanelProps{list});
        const auto paras = texts(ph, "div.card.routes > p");
        EXPECT_EQ(ph.h.page().count("div.route"), c.rows);
        // The bps legend is always the first paragraph, whatever the number of routes.
        std::vector<std::string> want = {"In bps of the mid price: 1 bp = 0.01 %, about $0.012 per SOL at $120."};
        if (c.waiting) want.push_back("Waiting for fresh quotes from at least two venues\u2026");
        if (c.more) want.push_back(c.more);
        EXPECT_EQ(paras, want) << c.routes << " routes";
    }
}

TEST(RoutesPanel, RowTextsAndClasses) {
    const struct {
        model::Route r;
        const char* name;
        const char* gross;
        const char* gross_class;
        const char* net;
        const char* net_class;
        const char* best;
    } cases[] = {
        {route(Venue::Bybit, Venue::Jupiter, 12.3, -4, 20), "Buy Bybit \u2192 sell Jupiter",
         "+12.30 bps (+0.1230 %) gross", "num pos", "-4.00 bps (-0.0400 %) net", "num neg",
         "best +20.00 bps (+0.2000 %)"},
        {route(Venue::Binance, Venue::Okx, 0, 0, 0), "Buy Binance \u2192 sell OKX", "+0.00 bps (+0.0000 %) gross",
         "num", "+0.00 bps (+0.0000 %) net", "num neg", "best +0.00 bps (+0.0000 %)"},
        {route(Venue::Mexc, Venue::Gate, 0.5, 0.01, 1e308), "Buy MEXC \u2192 sell Gate",
         "+0.50 bps (+0.0050 %) gross", "num pos", "+0.01 bps (+0.0001 %) net", "num pos strong", nullptr},
        {route(Venue::Gate, Venue::Mexc, nan, inf, -inf), "Buy Gate \u2192 sell MEXC", "NaN bps (NaN %) gross", "num",
         "+inf bps (+inf %) net", "num pos strong", "best -inf bps (-inf %)"},
    };
    // Each case mounts a fresh harness with a single route, so exactly one div.route exists and
    // its four spans are name, gross, net and best.
    for (const auto& c : cases) {
        PanelHarness ph;
        ph.mount(routes::RoutesPanel, routes::RoutesPanelProps{{c.r}});
        const auto spans = ph.h.page().query_all("div.route span");
        // ASSERT rather than EXPECT, because the indexing below would read past the end if a span
        // were missing.
        ASSERT_EQ(spans.size(), 4u);
        EXPECT_EQ(attr_of(spans[0], "class"), "route-name");
        EXPECT_EQ(text_of(spans[0]), c.name);
        EXPECT_EQ(text_of(spans[1]), c.gross);
        // Gross class by sign: 12.3 and 0.5 are "num pos", while both 0 and NaN fall back to plain
        // "num". The percent is bps / 100, so 12.3 prints as +0.1230 %.
        EXPECT_EQ(attr_of(spans[1], "class"), c.gross_class);
        EXPECT_EQ(text_of(spans[2]), c.net);
        // Net is classed differently from gross: zero is "num neg", and 0.01 is already "num pos
        // strong", as is +inf.
        EXPECT_EQ(attr_of(spans[2], "class"), c.net_class);
        EXPECT_EQ(attr_of(spans[3], "class"), "num muted");
        // A null best skips the text check; the 1e308 case only pins the "num muted" class.
        if (c.best) {
            EXPECT_EQ(text_of(spans[3]), c.best);
        }
    }
}

// Every event carries the same timestamp, so list texts differ only by the event text. The kind
// defaults to Opportunity.
model::Event event(std::string text, model::EventKind kind = model::EventKind::Opportunity) {
    return {"14:03:07.250", std::move(text), kind};
}

TEST(EventLog, EmptyDefaultTitleAndLineClasses) {
    PanelHarness ph;
    const auto props = ph.mount(event_log::EventLog, event_log::EventLogProps{.events = {}});
    // With no events, the title falls back to "Events" because only .events is set, and a muted
    // "Nothing yet." paragraph sits before an empty list.
    EXPECT_EQ(ph.h.html(), "<div class=\"card events\"><h3>Events</h3><p class=\"muted\">Nothing yet.</p><ul></ul></div>");

    // show re-renders through the props handle that mount returned. The "Nothing yet." paragraph
    // disappears once there are events.
    ph.show(props, event_log::EventLogProps{"Detections",
                                            {event("a", model::EventKind::Opportunity), event("b", model::EventKind::Stale),
                                             event("c", model::EventKind::Connection),
                                             event("<script>x</script>", model::EventKind::Listing)}});
    // Kinds map to the line classes opp, stale, conn and listing in turn, and the event text is
    // HTML-escaped rather than injected.
    EXPECT_EQ(ph.h.html(),
              "<div class=\"card events\"><h3>Detections</h3><ul>"
              "<li class=\"ev opp\"><span class=\"ev-time\">14:03:07.250</span><span>a</span></li>"
              "<li class=\"ev stale\"><span class=\"ev-time\">14:03:07.250</span><span>b</span></li>"
              "<li class=\"ev conn\"><span class=\"ev-time\">14:03:07.250</span><span>c</span></li>"
              "<li class=\"ev listing\"><span class=\"ev-time\">14:03:07.250</span><span>&lt;script&gt;x&lt;/script&gt;"
              "</span></li></ul></div>");
}

TEST(EventLog, LinesKeepTheirNodesWhenNewerOnesArriveOnTop) {
    PanelHarness ph;
    std::vector<model::Event> events = {event("3"), event("2"), event("1")};
    const auto props = ph.mount(event_log::EventLog, event_log::EventLogProps{"Events", events});
    const auto before = ph.h.page().query_all("li");
    ASSERT_EQ(before.size(), 3u);
    // Node ids identify the DOM nodes themselves, so equal ids after the update prove the three
    // lines were moved, not re-created.
    const auto ids = std::vector<std::uint32_t>{before[0]->id, before[1]->id, before[2]->id};

    events.insert(events.begin(), event("4"));
    ph.show(props, event_log::EventLogProps{"Events", events});
    const auto after = ph.h.page().query_all("li");
    ASSERT_EQ(after.size(), 4u);
    // Keys 4,3,2,1: the three older lines are the same nodes, the new one is in front of them.
    EXPECT_EQ((std::vector<std::uint32_t>{after[1]->id, after[2]->id, after[3]->id}), ids);
    // text_of joins the time span and the text span with nothing between them, hence
    // "14:03:07.250" followed directly by "4".
    EXPECT_EQ(text_of(after[0]), "14:03:07.2504");
}

// The producers keep the 200 newest lines: once full, every new line cuts the oldest. The older lines must stay
// the same nodes (one line in, one line out), not each take its neighbour's text.
TEST(EventLog, LinesKeepTheirNodesWhenTheOldestAreCut) {
    PanelHarness ph;
    std::vector<model::Event> events;
    // Builds a full log of 200 lines, newest first: "200" is at the front and "1" at the back.
    for (int i = 200; i >= 1; --i) events.push_back(event(std::to_string(i)));
    const auto props = ph.mount(event_log::EventLog, event_log::EventLogProps{"Events", events});
    // Returns the id of the line showing the given text, or 0 when none does. The test therefore
    // treats 0 as "not on the page", which the ASSERT_NE below relies on.
    auto node_showing = [&](const std::string& text) -> std::uint32_t {
        for (const auto* li : ph.h.page().query_all("li"))
            if (text_of(li) == "14:03:07.250" + text) return li->id;
        return 0;
    };
    const std::uint32_t line_200 = node_showing("200");
    ASSERT_NE(line_200, 0u);

    // Two new lines, the two oldest cut; then the same again with a line equal to its neighbour.
    events.insert(events.begin(), {event("202"), event("201")});
    // Trimming back to 200 drops "2" and "1", so the back line becomes "3" and "2" must no longer
    // be shown.
    events.resize(200);
    ph.show(props, event_log::EventLogProps{"Events", events});
    EXPECT_EQ(node_showing("200"), line_200);
    EXPECT_EQ(node_showing("2"), 0u);
    EXPECT_EQ(texts(ph, "li").front(), "14:03:07.250202");
    EXPECT_EQ(texts(ph, "li").back(), "14:03:07.2503");

    // Two equal new lines sit next to each other. The check is that "200" still keeps its node and
    // the count stays at 200, even with duplicate content at the front.
    events.insert(events.begin(), {event("203"), event("203")});
    // This cut drops "4" and "3", leaving "203", "203", "202" at the front.
    events.resize(200);
    ph.show(props, event_log::EventLogProps{"Events", events});
    EXPECT_EQ(node_showing("200"), line_200);
    EXPECT_EQ(texts(ph, "li").size(), 200u);
    EXPECT_EQ(texts(ph, "li")[0], "14:03:07.250203");
    EXPECT_EQ(texts(ph, "li")[1], "14:03:07.250203");
    EXPECT_EQ(texts(ph, "li")[2], "14:03:07.250202");

    // Another asset's log: nothing in common, every line shows the new text.
    const std::vector<model::Event> other = {event("b"), event("a")};
    // None of the earlier lines reappear, so every remaining line must show its new text rather
    // than a stale one.
    ph.show(props, event_log::EventLogProps{"Events", other});
    EXPECT_EQ(texts(ph, "li"), (std::vector<std::string>{"14:03:07.250b", "14:03:07.250a"}));
}

// Builds a VenueView where only venue, lag and network are set and everything else is
// default-constructed.
model::VenueView view(Venue venue, std::optional<double> lag_ms, std::optional<double> network_ms = std::nullopt) {
    model::VenueView v;
    v.venue = venue;
    v.lag_ms = lag_ms;
    v.network_ms = network_ms;
    return v;
}

// Yields one view per entry of model::all_venues, in that order, whatever the order of the lags
// argument. A venue listed twice in lags takes the last value, and a venue not listed has no lag.
std::vector<model::VenueView> six(std::vector<std::pair<Venue, double>> lags) {
    std::vector<model::VenueView> out;
    for (Venue venue : model::all_venues) {
        std::optional<double> lag;
        for (const auto& [v, l] : lags) {
            if (v == venue) lag = l;
        }
        out.push_back(view(venue, lag));
    }
    return out;
}

// Defaulted equality lets whole row lists be compared with EXPECT_EQ, and the stream operator
// below makes gtest print failing rows field by field.
struct LagRowSeen {
    std::string name, bar_class, style, lag, network;
    friend bool operator==(const LagRowSeen&, const LagRowSeen&) = default;
};
std::ostream& operator<<(std::ostream& os, const LagRowSeen& r) {
    return os << r.name << "|" << r.bar_class << "|" << r.style << "|" << r.lag << "|" << r.network;
}

// Skips the legend, which also carries the lag-row class. In each row it reads the name from the
// first child, the bar from inside the second, and the lag and network texts from the third and
// fourth children.
std::vector<LagRowSeen> lag_rows(const PanelHarness& ph) {
    std::vector<LagRowSeen> out;
    for (const auto* row : ph.h.page().query_all("div.lag-row")) {
        if (row->has_class("lag-legend")) continue;
        const auto* bar = row->children[1]->children[0];
        out.push_back({text_of(row->children[0]), attr_of(bar, "class"), attr_of(bar, "style"),
                       text_of(row->children[2]), text_of(row->children[3])});
    }
    return out;
}

// Bar width is |lag| / scale × 50 %, where scale is the largest finite |lag|. With a scale of 40:
// 40 gives 50.0 %, 8 gives 10.0 %, and −10 gives 12.5 %. With a scale of 120: 40 gives 16.7 % and
// 15 gives 6.2 %. Positive lags grow left from the centre as "late"; zero and negative lags grow
// right as "early".
TEST(LagPanel, OrderBarsAndScale) {
    const struct {
        std::vector<std::pair<Venue, double>> lags;
        std::vector<LagRowSeen> rows;
        const char* headline;
    } cases[] = {
        {{{Venue::Binance, 40}, {Venue::Bybit, -10}, {Venue::Okx, 8}},
         {{"Binance", "lag-bar late", "left: 50%; width: 50.0%", "+40 ms", "\u2013"},
          {"OKX", "lag-bar late", "left: 50%; width: 10.0%", "+8 ms", "\u2013"},
          {"Bybit", "lag-bar early", "right: 50%; width: 12.5%", "-10 ms", "\u2013"}},
         "Binance trails the others by ~40 ms on average"},
        {{{Venue::Binance, 40}, {Venue::Bybit, -15}, {Venue::Gate, 120}},
         {{"Gate", "lag-bar late", "left: 50%; width: 50.0%", "+120 ms", "\u2013"},
          {"Binance", "lag-bar late", "left: 50%; width: 16.7%", "+40 ms", "\u2013"},
          {"Bybit", "lag-bar early", "right: 50%; width: 6.2%", "-15 ms", "\u2013"}},
         "Gate trails the others by ~120 ms on average"},
        // Below 1 ms the scale stays 1.0.
        {{{Venue::Mexc, 0.4}, {Venue::Okx, -0.2}},
         {{"MEXC", "lag-bar late", "left: 50%; width: 20.0%", "+0 ms", "\u2013"},
          {"OKX", "lag-bar early", "right: 50%; width: 10.0%", "-0 ms", "\u2013"}},
         "MEXC trails the others by ~0 ms on average"},
        // Equal lags keep the venue order; zero is an empty early bar.
        {{{Venue::Jupiter, 0}, {Venue::Gate, 0}, {Venue::Bybit, 0}},
         {{"Bybit", "lag-bar early", "right: 50%; width: 0.0%", "+0 ms", "\u2013"},
          {"Gate", "lag-bar early", "right: 50%; width: 0.0%", "+0 ms", "\u2013"},
          {"Jupiter", "lag-bar early", "right: 50%; width: 0.0%", "+0 ms", "\u2013"}},
         "Bybit trails the others by ~0 ms on average"},
        // NaN does not raise the scale; it sorts above everything in the total order.
        {{{Venue::Binance, nan}, {Venue::Bybit, 2}},
         {{"Binance", "lag-bar early", "right: 50%; width: NaN%", "NaN ms", "\u2013"},
          {"Bybit", "lag-bar late", "left: 50%; width: 50.0%", "+2 ms", "\u2013"}},
         "Binance trails the others by ~NaN ms on average"},
    };
    for (const auto& c : cases) {
        PanelHarness ph;
        // Passing no pairs must leave out the per-pair block. Venues without a lag get no row at
        // all, so only the listed lags appear.
        ph.mount(lag::LagPanel, lag::LagPanelProps{six(c.lags), {}, 14});
        EXPECT_EQ(lag_rows(ph), c.rows);
        // The headline names the first row, that is the largest lag in the total order, with its
        // lag rounded to whole milliseconds.
        EXPECT_EQ(ph.h.page().text("p.lag-headline"), c.headline);
        EXPECT_EQ(ph.h.page().count("details"), 0u) << "no pairs: no pairs block";
    }
}

TEST(LagPanel, InfiniteAndHugeLagsStillRenderText) {
    PanelHarness ph;
    // Binance gets +inf, Bybit −inf and OKX 1e308. In the total order that gives the row order
    // Binance, OKX, Bybit.
    auto venues = six({{Venue::Binance, inf}, {Venue::Bybit, -inf}, {Venue::Okx, 1e308}});
    venues[1].network_ms = 1e308;
    ph.mount(lag::LagPanel, lag::LagPanelProps{venues, {}, 0});
    const auto rows = lag_rows(ph);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Binance");
    EXPECT_EQ(rows[0].lag, "+inf ms");
    EXPECT_EQ(rows[1].name, "OKX");
    EXPECT_EQ(rows[2].name, "Bybit");
    EXPECT_EQ(rows[2].lag, "-inf ms");
    // 1e308 printed to whole milliseconds has 309 digits, plus " ms", for 312 characters. This
    // shows huge values are printed in full rather than being cut or switched to exponent form.
    EXPECT_EQ(rows[2].network.size(), 309u + 3u);
}

TEST(LagPanel, CollectingTextFootnoteLegendAndPairs) {
    PanelHarness ph;
    // The last field marks a pair as having enough moves. Here one of three does, which feeds the
    // summary count; the other two rows get the "unreliable" class.
    std::vector<model::PairLag> pairs = {{Venue::Binance, Venue::Okx, 123.6, 14, true},
                                         {Venue::Gate, Venue::Mexc, 85.4, 12, false},
                                         {Venue::Bybit, Venue::Jupiter, 2.5, 3, false}};
    const auto props = ph.mount(lag::LagPanel, lag::LagPanelProps{six({}), pairs, 0});
    auto& page = ph.h.page();
    // With no venue lags there are no rows, only the collecting message.
    EXPECT_EQ(page.text("div.card.lag > p.muted"), "Collecting price moves\u2026 needs a few moves of 3 bps or more.");
    EXPECT_EQ(page.count("div.lag-row"), 0u);
    EXPECT_EQ(page.text("details.pairs > summary.muted.small"), "Per pair (1 of 3 with enough moves)");
    EXPECT_FALSE(page.attr("details", "open")) << "rendered closed";
    // Pair lags are rounded to whole milliseconds, and halves do not round up: 123.6 shows as
    // +124, 85.4 as +85 and 2.5 as +2. The fourth field is printed as n=.
    EXPECT_EQ(page.outer_html("details table"),
              "<table><tr class=\"\"><td>Binance</td><td class=\"muted\">follows</td><td>OKX</td>"
              "<td class=\"num\">+124 ms</td><td class=\"num muted\">n=14</td></tr>"
              "<tr class=\"unreliable\"><td>Gate</td><td class=\"muted\">follows</td><td>MEXC</td>"
              "<td class=\"num\">+85 ms</td><td class=\"num muted\">n=12</td></tr>"
              "<tr class=\"unreliable\"><td>Bybit</td><td class=\"muted\">follows</td><td>Jupiter</td>"
              "<td class=\"num\">+2 ms</td><td class=\"num muted\">n=3</td></tr></table>");

    auto venues = six({{Venue::Binance, 40}});
    venues[0].network_ms = 12.5;
    // Re-shown with one lag, no pairs and a count of 27. The legend and footnote appear, and the
    // pairs block goes away.
    ph.show(props, lag::LagPanelProps{venues, {}, 27});
    EXPECT_EQ(page.outer_html("div.lag-legend"),
              "<div class=\"lag-row lag-legend muted small\"><span></span><span>\u2190 leads \u00b7 follows \u2192"
              "</span><span class=\"num\">lag</span><span class=\"num\" title=\"Median time for a message to reach "
              "this machine\">network</span></div>");
    // A network of 12.5 shows as "12 ms", the same half-rounding as the pair lags.
    EXPECT_EQ(lag_rows(ph)[0].network, "12 ms");
    EXPECT_EQ(page.text("div.card.lag > p.muted.small"),
              "27 matched moves \u00b7 network = local receive time \u2212 exchange timestamp, including clock skew. "
              "A lag that mirrors the network gap is distance, not the exchange.");
    EXPECT_EQ(page.count("details"), 0u);
}

TEST(LagOrder, StableDescendingInTheTotalOrder) {
    // OKX and Binance tie at 5, and Gate (−0) and Mexc (+0) tie numerically. Only the four venues
    // with a lag are returned.
    const auto venues = six({{Venue::Okx, 5}, {Venue::Binance, 5}, {Venue::Gate, -0.0}, {Venue::Mexc, 0.0}});
    const auto ordered = lag::lag_order(venues);
    std::vector<Venue> got;
    for (const auto* v : ordered) got.push_back(v->venue);
    // +0 sorts above -0 in the total order.
    EXPECT_EQ(got, (std::vector<Venue>{Venue::Binance, Venue::Okx, Venue::Mexc, Venue::Gate}));
    // The scale is the largest |lag| among the ordered views, here 5.
    EXPECT_EQ(lag::lag_scale(ordered), 5.0);
}

struct CardSeen {
    std::string card_class, dot_class, status, bid, ask;
    std::vector<std::string> stats;
    std::string dev_class, note;
};

// Captures one card's status and figures. The dev class is taken from the fourth stat value, the
// "vs median" figure, which carries the deviation class.
CardSeen card(const PanelHarness& ph) {
    auto& page = ph.h.page();
    CardSeen s;
    s.card_class = attr_of(page.query("div.card"), "class");
    s.dot_class = attr_of(page.query(".status span"), "class");
    s.status = page.text(".status");
    s.bid = page.text(".px.bid");
    s.ask = page.text(".px.ask");
    s.stats = texts(ph, "dl.stats dd");
    s.dev_class = attr_of(page.query_all("dl.stats dd")[3], "class");
    s.note = page.text("p.note");
    return s;
}

TEST(VenueCard, StatusTableAndFigures) {
    // Only connection, freshness and fee are set, so every measured figure shows a dash, the rate
    // 0/s, and the network "no timestamp".
    model::VenueView bare;  // connected, fresh, nothing measured yet
    bare.venue = Venue::Okx;
    bare.connection = model::ConnState::Connected;
    bare.stale = false;
    bare.taker_fee_bps = 10;
    {
        PanelHarness ph;
        ph.mount(venue_card::VenueCard, venue_card::VenueCardProps{bare});
        const auto s = card(ph);
        EXPECT_EQ(s.card_class, "card venue");
        EXPECT_EQ(s.dot_class, "dot ok");
        EXPECT_EQ(s.status, "live");
        EXPECT_EQ(s.bid, "\u2013");
        EXPECT_EQ(s.ask, "\u2013");
        EXPECT_EQ(s.stats, (std::vector<std::string>{"\u2013", "\u2013", "0/s", "\u2013", "\u2013", "no timestamp",
                                                     "10 bps (0.10 %)"}));
        EXPECT_EQ(s.dev_class, "");
        EXPECT_EQ(ph.h.page().count("p.note"), 0u);
        EXPECT_EQ(ph.h.page().attr("dl.stats dt[title]", "title"), "Local receive time minus the exchange's timestamp");
        EXPECT_EQ(texts(ph, "dl.stats dt"), (std::vector<std::string>{"Spread", "Last quote", "Rate", "vs median",
                                                                      "Lag", "Network", "Taker fee"}));
    }

    // The rows show the status precedence. not_listed wins over staleness and connection, and
    // Jupiter's unlisted text is "no Solana token". A stale venue reads "connecting" or "late"
    // depending on the connection. A disconnected venue that is not stale gets a bad dot on a
    // plain card.
    const struct {
        Venue venue;
        model::ConnState conn;
        bool stale, not_listed;
        const char* card_class;
        const char* dot;
        const char* status;
    } statuses[] = {
        {Venue::Gate, model::ConnState::Connected, true, true, "card venue unlisted", "dot bad", "not listed"},
        {Venue::Jupiter, model::ConnState::Connecting, true, true, "card venue unlisted", "dot bad", "no Solana token"},
        {Venue::Mexc, model::ConnState::Connecting, true, false, "card venue stale", "dot warn", "connecting"},
        {Venue::Mexc, model::ConnState::Connected, true, false, "card venue stale", "dot warn", "late"},
        {Venue::Bybit, model::ConnState::Disconnected, false, false, "card venue", "dot bad", "disconnected"},
    };
    for (const auto& c : statuses) {
        PanelHarness ph;
        auto v = bare;
        v.venue = c.venue;
        v.connection = c.conn;
        v.stale = c.stale;
        v.not_listed = c.not_listed;
        ph.mount(venue_card::VenueCard, venue_card::VenueCardProps{v});
        const auto s = card(ph);
        EXPECT_EQ(s.card_class, c.card_class);
        EXPECT_EQ(s.dot_class, c.dot);
        EXPECT_EQ(s.status, c.status);
    }

    // Spread prints unsigned-positive, so −3.5 shows as +3.50. vs median at ±2.0 or −inf gets
    // "dev-far", while 1.99, 0 and NaN get none. Lag and network round to whole milliseconds:
    // −12.4 to −12, 7.6 to +8, 35.5 to 36.
    const struct {
        Venue venue;
        double bid, spread, vs_median, lag, fee;
        std::optional<double> network;
        std::optional<std::uint64_t> poll_ms;
        const char* bid_text;
        std::vector<std::string> stats;
        const char* dev_class;
        // For Jupiter, lag reads "n/a (polled)", and network does too when absent. The OKX row
        // with a poll period still prints its lag. The note gives the poll period in seconds to
        // one decimal: 12500 gives 12.5 s, and the maximum uint64 gives 18446744073709552.0 s once
        // converted to double.
        const char* note;
    } figures[] = {
        {Venue::Binance, 100, -3.5, 2.0, -12.4, 10, 35.5, std::nullopt, "100.000",
         {"+3.50 bps (+0.0350 %)", "250 ms", "7/s", "+2.00 bps (+0.0200 %)", "-12 ms", "36 ms", "10 bps (0.10 %)"},
         "dev-far", ""},
        {Venue::Mexc, 99.99, 0, -2.0, 7.6, 5, std::nullopt, std::nullopt, "99.9900",
         {"+0.00 bps (+0.0000 %)", "250 ms", "7/s", "-2.00 bps (-0.0200 %)", "+8 ms", "no timestamp", "5 bps (0.05 %)"},
         "dev-far", ""},
        {Venue::Jupiter, 0.0000001, 1, 1.99, 3, 0, std::nullopt, 12500, "0.0000001000",
         {"+1.00 bps (+0.0100 %)", "250 ms", "7/s", "+1.99 bps (+0.0199 %)", "n/a (polled)", "n/a (polled)",
          "0 bps (0.00 %)"},
         "", "Executable quote for $100 of USDT, refreshed every 12.5 s"},
        {Venue::Jupiter, 150, 1, 0, 0, 0, 80, 4000, "150.000",
         {"+1.00 bps (+0.0100 %)", "250 ms", "7/s", "+0.00 bps (+0.0000 %)", "n/a (polled)", "80 ms",
          "0 bps (0.00 %)"},
         "", "Executable quote for $100 of USDT, refreshed every 4.0 s"},
        {Venue::Okx, nan, nan, nan, inf, nan, -inf, std::numeric_limits<std::uint64_t>::max(), "NaN",
         {"NaN bps (NaN %)", "250 ms", "7/s", "NaN bps (NaN %)", "+inf ms", "-inf ms", "NaN bps (NaN %)"}, "",
         "Executable quote for $100 of USDT, refreshed every 18446744073709552.0 s"},
        {Venue::Okx, 1e308, 1e308, -inf, 0, 1e308, 0, std::nullopt, nullptr,
         {"", "250 ms", "7/s", "-inf bps (-inf %)", "+0 ms", "0 ms", ""}, "dev-far", ""},
    };
    for (const auto& c : figures) {
        PanelHarness ph;
        auto v = bare;
        v.venue = c.venue;
        v.bid = c.bid;
        // Ask is set equal to bid, so both price texts are checked against the same expected
        // string.
        v.ask = c.bid;
        v.spread_bps = c.spread;
        // A fixed age and rate give "250 ms" and "7/s" in every figures row.
        v.age_ms = 250;
        v.quotes_per_sec = 7;
        v.vs_median_bps = c.vs_median;
        v.lag_ms = c.lag;
        v.network_ms = c.network;
        v.poll_ms = c.poll_ms;
        v.taker_fee_bps = c.fee;
        ph.mount(venue_card::VenueCard, venue_card::VenueCardProps{v});
        const auto s = card(ph);
        // A null bid_text leaves the 1e308 price formatting unchecked.
        if (c.bid_text) {
            EXPECT_EQ(s.bid, c.bid_text);
            EXPECT_EQ(s.ask, c.bid_text);
        }
        ASSERT_EQ(s.stats.size(), 7u);
        for (std::size_t i = 0; i < 7; ++i) {
            // An empty expected string means that stat is not checked, as for the 1e308 spread and
            // fee.
            if (!c.stats[i].empty()) {
                EXPECT_EQ(s.stats[i], c.stats[i]) << i;
            }
        }
        EXPECT_EQ(s.dev_class, c.dev_class);
        EXPECT_EQ(s.note, c.note);
    }
}

}  // namespace
