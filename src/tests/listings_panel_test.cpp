// The new-listings tab: filters and the "By edge" order, row cells, chips, Watch and Copy with its reset.

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/components/scanner.hpp"
#include "src/tests/panel_harness.hpp"

namespace model = veltrano_core::model;
namespace scan = veltrano_core::scanner;
namespace panel = veltrano::components::scanner;
using veltrano::components::Tab;
using veltrano::components::testing::PanelHarness;
using veltrano::components::testing::attr_of;
using veltrano::components::testing::text_of;
using namespace std::chrono_literals;

namespace {

// Infinities and NaN check that ordering and cell classes give a set answer for values that do not
// compare normally.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Gives a listing with the same name, time texts and 250'000 volume each time (shown as "$250k").
// Only the score and edge change between calls; every other field keeps its default.
scan::NewListing listing(std::string base, std::int32_t score = 1, std::optional<scan::Edge> edge = std::nullopt) {
    scan::NewListing l;
    l.base = std::move(base);
    l.name = l.base + " Token";
    l.when = "3 d ago";
    l.date = "05 Mar 14:30";
    l.volume = 250'000;
    l.score = score;
    l.edge = std::move(edge);
    return l;
}

// Every edge from this helper uses the same two exchanges in the same order. Only gross, net and
// the note change.
scan::Edge edge(double gross, double net, std::optional<std::string> note = std::nullopt) {
    return {scan::Exchange::Mexc, scan::Exchange::Gate, gross, net, std::move(note)};
}

// Reads the bold base in each body row, in the order the table shows them.
std::vector<std::string> shown_bases(const PanelHarness& ph) {
    std::vector<std::string> out;
    for (const auto* n : ph.h.page().query_all("table.listings tbody tr td strong")) out.push_back(text_of(n));
    return out;
}

// The updated time is the one the scan bar shows as "Last scan 14:05:09".
scan::ScanSnapshot scanned(std::vector<scan::NewListing> listings) {
    scan::ScanSnapshot s;
    s.listings = std::move(listings);
    s.updated = "14:05:09";
    return s;
}

// By edge, open edges (net 30 or more) come first, highest net first: D 120, then A 45. Next comes
// E, whose gross of 2500 is over 2000, then C with its note, then B with no edge. The P..S case
// shows that S at 29.9 is not open and stays after R. A floor of 2 drops E at -1; a floor of 4
// leaves A and B; a floor of 6 leaves none.
TEST(ListingsOrder, ScoreFloorAndByEdge) {
    // The example: A open 45, B no edge, C noted 80, D open 120, E suspect (gross 2500, net 2400).
    const std::vector<scan::NewListing> abcde = {
        listing("A", 5, edge(60, 45)), listing("B", 4), listing("C", 3, edge(95, 80, "Gate deposits closed")),
        listing("D", 2, edge(135, 120)), listing("E", -1, edge(2500, 2400))};
    const struct {
        std::vector<scan::NewListing> listings;
        std::int32_t floor;
        bool by_edge;
        std::vector<std::string> order;
    } cases[] = {
        {abcde, panel::no_score_floor, true, {"D", "A", "E", "C", "B"}},
        {abcde, panel::no_score_floor, false, {"A", "B", "C", "D", "E"}},
        {abcde, 2, false, {"A", "B", "C", "D"}},
        {abcde, 4, true, {"A", "B"}},
        {abcde, 6, true, {}},
        // Equal keys keep the snapshot order; a NaN net is never open.
        {{listing("P", 1, edge(60, 40)), listing("Q", 1, edge(60, 40)), listing("R", 1, edge(nan, nan)),
          listing("S", 1, edge(100, 29.9))},
         panel::no_score_floor,
         true,
         {"P", "Q", "R", "S"}},
        {{listing("X", 1, edge(inf, inf)), listing("Y", 1, edge(1e308, -inf)), listing("Z", 1)},
         panel::no_score_floor,
         true,
         {"X", "Y", "Z"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // visible_listings returns pointers into c.listings, which outlives the loop body.
        for (const auto* l : panel::visible_listings(c.listings, c.floor, c.by_edge)) got.push_back(l->base);
        EXPECT_EQ(got, c.order);
    }
}

// The filter-gap element is not a button, so nth-of-type counts only the five chips. Score 4+
// under By edge shows A (open) then B (no edge). Score 2+ puts back C and D but not E, whose score
// is -1.
TEST(NewListingsPanel, ChipsFilterAndOrderTheTable) {
    PanelHarness ph;
    ph.mount(panel::NewListingsPanel,
             panel::NewListingsPanelProps{
                 scanned({listing("A", 5, edge(60, 45)), listing("B", 4), listing("C", 3, edge(95, 80, "closed")),
                          listing("D", 2, edge(135, 120)), listing("E", -1, edge(2500, 2400))}),
                 {}});
    auto& h = ph.h;
    const auto chips = [&] {
        std::vector<std::string> out;
        for (const auto* n : h.page().query_all("div.filters > *")) out.push_back(text_of(n) + "|" + attr_of(n, "class"));
        return out;
    };
    EXPECT_EQ(chips(), (std::vector<std::string>{"By score|chip-btn active", "By edge|chip-btn", "|filter-gap",
                                                  "All|chip-btn active", "Score 2+|chip-btn", "Score 4+|chip-btn"}));
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    // Chip buttons by position: By score, By edge, All, Score 2+, Score 4+.
    const auto click_chip = [&](int n) { ASSERT_TRUE(h.click("div.filters > button:nth-of-type(" + std::to_string(n) + ")")); };
    click_chip(2);
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"D", "A", "E", "C", "B"}));
    click_chip(5);
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(chips(), (std::vector<std::string>{"By score|chip-btn", "By edge|chip-btn active", "|filter-gap",
                                                  "All|chip-btn", "Score 2+|chip-btn", "Score 4+|chip-btn active"}));
    click_chip(4);
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"D", "A", "C", "B"}));
    click_chip(1);
    click_chip(3);
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"A", "B", "C", "D", "E"})) << "negative scores show with All";
}

// Before the first scan there is no table and no "Nothing matches.". The events card shows the
// markup as text.
TEST(NewListingsPanel, HeaderStatusFailedSourcesAndEmptyStates) {
    PanelHarness ph;
    scan::ScanSnapshot starting;
    starting.events.push_back({"14:00:00.000", "<i>listed</i>", model::EventKind::Listing});
    const auto props = ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{starting, {}});
    auto& page = ph.h.page();
    EXPECT_EQ(page.outer_html("header"),
              "<header class=\"top\"><h1>New listings</h1><span class=\"muted\">On Gate or MEXC in the last 30 days or "
              "scheduled, not on Binance spot. Scanned every 5 min.</span></header>");
    EXPECT_EQ(page.text("div.scan-bar > span.muted.small"), "Starting\u2026");
    EXPECT_EQ(page.count("table"), 0u);
    EXPECT_EQ(page.count("div.card:nth-of-type(1) > p"), 0u) << "no Nothing matches. before the first scan";
    EXPECT_EQ(page.text("div.card.events h3"), "Detections");
    EXPECT_EQ(page.text("div.card.events li span:nth-of-type(2)"), "<i>listed</i>");

    starting.progress = "Finding MEXC listing dates: 3/9";
    ph.show(props, panel::NewListingsPanelProps{starting, {}});
    EXPECT_EQ(page.text("div.scan-bar > span.muted.small"), "Finding MEXC listing dates: 3/9");

    std::vector<scan::NewListing> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(listing("T" + std::to_string(i), i % 4));
    auto done = scanned(twelve);
    // Each failed source gets its own paragraph, with the suffix added. The 10'000-character entry
    // is kept whole, and its markup is shown as text.
    done.failed = {"Gate tickers: timed out", std::string(10'000, 'x') + "<b>"};
    ph.show(props, panel::NewListingsPanelProps{done, {}});
    EXPECT_EQ(page.text("div.scan-bar > span.muted.small"), "Last scan 14:05:09 \u00b7 12 tokens");
    // Scores here are i % 4, so 0 to 3, and Score 4+ hides all twelve. That removes the table and
    // leaves the empty-state paragraph after the two failures.
    ph.h.click("div.filters > button:nth-of-type(5)");
    EXPECT_EQ(page.count("table"), 0u);
    const auto paras = page.query_all("div.card:nth-of-type(1) > p");
    ASSERT_EQ(paras.size(), 3u);
    EXPECT_EQ(text_of(paras[0]), "Gate tickers: timed out (showing its previous data)");
    EXPECT_EQ(text_of(paras[1]), std::string(10'000, 'x') + "<b> (showing its previous data)");
    EXPECT_EQ(attr_of(paras[1], "class"), "error small");
    EXPECT_EQ(text_of(paras[2]), "Nothing matches.");
    EXPECT_EQ(attr_of(paras[2], "class"), "muted");
    EXPECT_EQ(page.text("div.scan-bar > span.muted.small"), "Last scan 14:05:09 \u00b7 12 tokens")
        << "the count is of all listings, not the visible ones";
}

// Eleven columns. The last header is empty and sits above the Copy and Watch buttons.
TEST(NewListingsPanel, TableHead) {
    PanelHarness ph;
    ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({listing("A")}), {}});
    EXPECT_EQ(ph.h.page().outer_html("table.listings thead"),
              "<thead><tr><th>Token</th><th>Listed</th><th>Exchanges</th><th class=\"num\">24h vol</th>"
              "<th class=\"num\">24h</th><th class=\"num\">Mkt cap</th><th class=\"num\" title=\"Bid/ask spread on "
              "the most traded exchange\">Spread</th><th class=\"num\" title=\"Best buy-here, sell-there gap between "
              "two exchanges, after the taker fee on both legs. From the last scan's best bid and ask, so up to 5 min "
              "old, with no order book depth. Exchanges under $10k of 24h volume are left out.\">Edge</th>"
              "<th title=\"Why it may be serious (green) or not (red)\">Signals</th><th class=\"num\" title=\"Green "
              "signals minus red ones\">Score</th><th></th></tr></thead>");
}

// fresh gives the "early" row class and the "new" badge. 12.345 % shows as "+12.3 %". A spread of
// 12.5 bps shows as "12 bps" over "0.12 %". The fee text is the 45 gross minus the 30 net, split
// as 5.0 and 10 bps. NEWT is in the followed list, so Watch is disabled.
TEST(ListingRow, WholeRow) {
    PanelHarness ph;
    auto l = listing("NEWT", 3, edge(45, 30));
    l.fresh = true;
    l.venues = {{scan::Exchange::Gate, 1'500'000, 12.5}, {scan::Exchange::Mexc, std::nullopt, std::nullopt}};
    l.change_pct = 12.345;
    l.mcap = 2.5e9;
    l.spread_bps = 12.5;
    l.signals = {{true, "on 2 exchanges"}, {false, "<thin>"}};
    ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({l}), {"NEWT"}});
    EXPECT_EQ(
        ph.h.page().outer_html("tbody tr"),
        "<tr class=\"row early\"><td><strong>NEWT</strong><span class=\"badge new\" title=\"Appeared since the app "
        "started\">new</span><div class=\"muted small\" title=\"NEWT Token\">NEWT Token</div></td><td class=\"nowrap\" title=\"05 Mar "
        "14:30\">3 d ago</td><td><span class=\"chip\" title=\"$1.5M 24h \u00b7 spread 12 bps (0.12 %)\">Gate</span>"
        "<span class=\"chip\" title=\"no 24h volume \u00b7 spread \u2013\">MEXC</span></td><td class=\"num\">$250k"
        "</td><td class=\"num pos\">+12.3 %</td><td class=\"num\">$2.5B</td><td class=\"num pos\">12 bps<div "
        "class=\"muted small\">0.12 %</div></td><td class=\"num pos strong\" title=\"Buy on MEXC at the ask, sell "
        "on Gate at the bid: +45 bps gross, +30 bps net of 5.0 bps + 10 bps fees\">+30 bps<div class=\"muted small "
        "nowrap\">MEXC \u2192 Gate</div></td><td><span class=\"chip good\">on 2 exchanges</span><span class=\"chip "
        "bad\">&lt;thin&gt;</span></td><td class=\"num pos strong\">3</td><td class=\"nowrap\"><button class=\"btn "
        "small-btn\" title=\"Copy this line as text\">Copy</button><button class=\"btn small-btn\" disabled=\"\" "
        "title=\"NEWT is already in the watchlist\">Watching</button></td></tr>");
}

// A null change_text skips the check on the change text but still checks its class. This is used
// where the printed form of 1e308 is not asserted.
struct CellCase {
    std::optional<double> change, spread;
    std::optional<scan::Edge> edge;
    std::int32_t score;
    const char* change_text;
    const char* change_class;
    const char* spread_class;
    const char* edge_class;
    const char* edge_extra;  // the line under the route, "" for none
    const char* score_class;
};

TEST(ListingRow, CellClassesAndEdgeLines) {
    // Each row: a change of 0 is muted, a negative change is down, NaN is muted and +inf is pos.
    // Spread 20 is pos, 50 is plain and 100 is down. A gross over 2000 warns, and a note takes the
    // place of the "same token?" line. A net of 29.9 is muted, and only a positive score is pos
    // strong.
    const CellCase cases[] = {
        {0.0, 20, edge(2500, 2400), 0, "+0.0 %", "num muted", "num pos", "num warn", "same token?", "num muted"},
        {std::nullopt, 100, edge(2500, 2400, "Gate deposits closed"), -2, "\u2013", "num muted", "num down",
         "num warn", "Gate deposits closed", "num muted"},
        {-3.25, 50, edge(40, 29.9), 1, "-3.2 %", "num down", "num", "num muted", "", "num pos strong"},
        {nan, nan, edge(nan, nan), 0, "NaN %", "num muted", "num", "num muted", "", "num muted"},
        {inf, -inf, edge(inf, inf), 0, "+inf %", "num pos", "num pos", "num warn", "same token?", "num muted"},
        {1e308, 1e308, edge(-inf, -1e308), 0, nullptr, "num pos", "num down", "num muted", "", "num muted"},
    };
    for (const auto& c : cases) {
        // Each case mounts a fresh harness, so the previous case's row and state carry nothing
        // over.
        PanelHarness ph;
        auto l = listing("X", c.score, c.edge);
        l.change_pct = c.change;
        l.spread_bps = c.spread;
        ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({l}), {}});
        const auto cells = ph.h.page().query_all("tbody tr > td");
        ASSERT_EQ(cells.size(), 11u);
        if (c.change_text) {
            EXPECT_EQ(text_of(cells[4]), c.change_text);
        }
        EXPECT_EQ(attr_of(cells[4], "class"), c.change_class);
        EXPECT_EQ(attr_of(cells[6], "class"), c.spread_class);
        EXPECT_EQ(attr_of(cells[7], "class"), c.edge_class);
        // The extra line under the route is the small down div in the eighth cell, the Edge
        // column.
        const auto lines = ph.h.page().query_all("tbody tr > td:nth-of-type(8) div.small.down");
        if (*c.edge_extra) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(text_of(lines[0]), c.edge_extra);
            if (std::string(c.edge_extra) == "same token?") {
                EXPECT_EQ(attr_of(lines[0], "title"),
                          "Gaps over 2000 bps are nearly always two different tokens sharing a ticker");
            } else {
                EXPECT_EQ(attr_of(lines[0], "title"), "<none>");
            }
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(attr_of(cells[9], "class"), c.score_class);
    }

    PanelHarness ph;  // nothing optional: dashes, never hidden
    // The followed list holds "y" but the base is "Y", so the row is not treated as followed.
    ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({listing("Y", 0)}), {"y"}});
    const auto cells = ph.h.page().query_all("tbody tr > td");
    ASSERT_EQ(cells.size(), 11u);
    EXPECT_EQ(attr_of(cells[7], "title"), "<none>");
    EXPECT_EQ(text_of(cells[7]), "\u2013");
    EXPECT_EQ(text_of(cells[5]), "\u2013");
    EXPECT_EQ(text_of(cells[6]), "\u2013");
    EXPECT_EQ(attr_of(ph.h.page().query("tbody tr"), "class"), "row");
    EXPECT_EQ(ph.h.page().count("span.badge"), 0u);
    EXPECT_EQ(ph.h.page().text("tbody button:nth-of-type(2)"), "Watch") << "the followed check is case-sensitive";
    EXPECT_EQ(ph.h.page().attr("tbody button:nth-of-type(2)", "title"), "Add Y to the watchlist to follow its spread");
}

// Names, times and titles from outside are rendered as text: no img or script element appears, and
// the 10'000-character name is kept whole.
TEST(ListingRow, OutsideNamesShowAsText) {
    PanelHarness ph;
    auto l = listing("<img src=x onerror=alert(1)>");
    l.name = "<script>alert(1)</script>" + std::string(10'000, 'n');
    l.when = "<b>soon</b>";
    ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({l}), {}});
    auto& page = ph.h.page();
    EXPECT_EQ(page.count("img"), 0u);
    EXPECT_EQ(page.count("script"), 0u);
    EXPECT_EQ(page.text("tbody strong"), l.base);
    EXPECT_EQ(page.text("tbody td div.muted.small"), l.name);
    EXPECT_EQ(page.text("tbody td.nowrap"), "<b>soon</b>");
    EXPECT_EQ(page.attr("tbody button:nth-of-type(2)", "title"),
              "Add <img src=x onerror=alert(1)> to the watchlist to follow its spread");
}

// Watch sends Add and switches to the market tab. With the queue full, the tab still switches, but
// the command is dropped with a warning, so only the filler commands are counted.
TEST(ListingRow, WatchSendsAddAndShowsTheMarketEvenWhenTheQueueIsFull) {
    PanelHarness ph;
    ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({listing("NEWT")}), {}});
    ASSERT_TRUE(ph.h.click("tbody button:nth-of-type(2)"));
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Add{"NEWT"}});
    EXPECT_EQ(ph.tab.peek(), Tab::MarketView);

    base::log::Capture log;
    ph.tab.set(Tab::ListingsView);
    ph.h.settle();
    ph.fill_market_queue();
    ph.h.click("tbody button:nth-of-type(2)");
    EXPECT_EQ(ph.tab.peek(), Tab::MarketView);
    EXPECT_TRUE(log.contains(base::log::Level::warn, panel::log_target, "watch dropped: no available capacity"));
    EXPECT_EQ(ph.market_cmds().size(), PanelHarness::queue_places) << "only the fillers";
}

TEST(ListingRow, WatchSendsNothingWhileAnAddIsPending) {
    PanelHarness ph;
    const auto two = scanned({listing("NEWT"), listing("SOON")});
    const auto props = ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{two, {}});
    constexpr const char* watch_newt = "tbody tr:nth-of-type(1) button:nth-of-type(2)";
    constexpr const char* watch_soon = "tbody tr:nth-of-type(2) button:nth-of-type(2)";
    // A double click: both clicks reach the program before the render that leaves the tab.
    ph.h.page().click(watch_newt, 1);
    ph.h.page().click(watch_newt, 2);
    ph.h.page().click(watch_soon, 1);
    ph.h.settle();
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Add{"NEWT"}});
    EXPECT_EQ(ph.tab.peek(), Tab::MarketView);

    // Back on the tab while the market actor still adds NEWT: nothing is sent, nothing switches.
    ph.tab.set(Tab::ListingsView);
    // The third prop marks NEWT's add as pending. Any Watch click is then ignored, and the tab
    // does not switch, until NEWT shows up in the followed list.
    ph.show(props, panel::NewListingsPanelProps{two, {}, "NEWT"});
    ph.h.click(watch_soon);
    EXPECT_TRUE(ph.market_cmds().empty());
    EXPECT_EQ(ph.tab.peek(), Tab::ListingsView);

    // Added: Watch works again.
    ph.show(props, panel::NewListingsPanelProps{two, {"NEWT"}});
    ph.h.click(watch_soon);
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Add{"SOON"}});
    EXPECT_EQ(ph.tab.peek(), Tab::MarketView);
}

// The label goes back to "Copy" 1.5 s after the first click, which is 0.5 s after the failed
// second one. The second click does not push the reset back.
TEST(ListingRow, CopyPutsTheSummaryOnTheClipboardAndResetsPerClick) {
    PanelHarness ph;
    const auto l = listing("NEWT", 2, edge(60, 45));
    ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned({l}), {}});
    auto& h = ph.h;
    const char* copy = "tbody button:nth-of-type(1)";
    h.click(copy);
    EXPECT_EQ(h.clipboard(), std::vector<std::string>{l.summary_line()});
    EXPECT_EQ(h.page().text(copy), "Copied");
    h.advance(1000ms);
    base::log::Capture log;
    h.fail_clipboard("clipboard busy");
    h.click(copy);
    EXPECT_EQ(h.page().text(copy), "Failed");
    EXPECT_TRUE(log.contains(base::log::Level::warn, panel::log_target, "copy failed: clipboard busy"));
    h.advance(499ms);
    EXPECT_EQ(h.page().text(copy), "Failed");
    h.advance(1ms);
    EXPECT_EQ(h.page().text(copy), "Copy") << "1.5 s after the first click";
    h.advance(1000ms);
    EXPECT_EQ(h.page().text(copy), "Copy");
}

TEST(ListingRow, CopyStateFollowsItsListingAndDiesWithIt) {
    PanelHarness ph;
    const std::vector<scan::NewListing> two = {listing("A", 5, edge(40, 31)), listing("B", 4, edge(200, 150))};
    const auto props = ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{scanned(two), {}});
    auto& h = ph.h;
    h.click("tbody tr:nth-of-type(1) button:nth-of-type(1)");  // A's Copy
    // B's net of 150 beats A's 31, so By edge puts B first. "Copied" moves with A to row two,
    // which shows that the state follows the listing, not the row position.
    h.click("div.filters > button:nth-of-type(2)");            // By edge: B first
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(h.page().text("tbody tr:nth-of-type(1) button:nth-of-type(1)"), "Copy");
    EXPECT_EQ(h.page().text("tbody tr:nth-of-type(2) button:nth-of-type(1)"), "Copied");

    // A leaves the snapshot before its reset: the row and its pending reset go together.
    ph.show(props, panel::NewListingsPanelProps{scanned({two[1]}), {}});
    // A is gone while its reset comes due. When A returns it starts idle, and the later time that
    // passes leaves both rows in place.
    h.advance(1500ms);
    ph.show(props, panel::NewListingsPanelProps{scanned(two), {}});
    EXPECT_EQ(h.page().text("tbody tr:nth-of-type(2) button:nth-of-type(1)"), "Copy") << "a new row starts idle";
    h.advance(3000ms);
    EXPECT_EQ(h.page().count("tbody tr"), 2u);
}

TEST(NewListingsPanel, ChipChoicesStartOverWhenThePanelRemounts) {
    PanelHarness ph;
    const auto snapshot = scanned({listing("A", 1), listing("B", 5)});
    const auto props = ph.mount(panel::NewListingsPanel, panel::NewListingsPanelProps{snapshot, {}});
    ph.h.click("div.filters > button:nth-of-type(5)");
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"B"}));
    // Showing nullopt unmounts the panel, so on the next mount the chips are back at their
    // defaults and A, score 1, shows again.
    ph.show(props, std::nullopt);
    ph.show(props, panel::NewListingsPanelProps{snapshot, {}});
    EXPECT_EQ(shown_bases(ph), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
