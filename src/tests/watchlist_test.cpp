// The sidebar: row texts and classes, the exact selection match, and the commands its actions send.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/components/watchlist.hpp"
#include "src/tests/panel_harness.hpp"

namespace model = veltrano_core::model;
namespace wl = veltrano::components::watchlist;
using veltrano::components::Tab;
using veltrano::components::testing::PanelHarness;
using veltrano::components::testing::attr_of;

namespace {

// Only the symbol and the venue counts (2 fresh of 5 listing) are set; every other field keeps its
// default, and the tests overwrite mid, edge, counts and gate as each case needs.
model::AssetSummary asset(std::string symbol) {
    model::AssetSummary a;
    a.symbol = std::move(symbol);
    a.venues_fresh = 2;
    a.venues_listing = 5;
    return a;
}

// Returns the whole class attribute string, so the expectations below depend on the exact order of
// the classes, e.g. "edge pos".
std::string cls(const webui::memory::DomNode* n) { return attr_of(n, "class"); }

// Each case mounts one row in a fresh harness, so selectors such as "li .item-bottom span" can
// only match that single row.
TEST(WatchlistRow, TextsAndClassesOfEveryFigure) {
    const struct {
        std::optional<double> mid;
        std::optional<double> edge;
        std::uint32_t fresh, listing;
        std::optional<model::GateListing> gate;
        const char* price;
        const char* edge_text;
        const char* edge_class;
        const char* venues;
        const char* venues_class;
        // In the table, only the case whose gate is nullopt has a null gate_class, so the c.gate->
        // calls in the note branch are reached only when a gate status is set.
        const char* gate_class;  // nullptr: no note
    } cases[] = {
        {150, 12.34, 2, 5, model::GateListing::trading(), "150.000", "+12.3 bps (+0.123 %)", "edge pos", "2/5", "muted",
         "item-note small listing"},
        {0.5, 0.0, 0, 3, model::GateListing::delisted(), "0.500000", "+0.0 bps (+0.000 %)", "edge", "0/3", "muted",
         "item-note small muted"},
        {std::nullopt, -5.0, 0, 0, std::nullopt, "\u2013", "-5.0 bps (-0.050 %)", "edge", "none", "error", nullptr},
        {0, std::nullopt, 1, 1, model::GateListing::not_listed(), "0.00", "\u2013", "edge muted", "1/1", "muted",
         "item-note small muted"},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1, 2,
         model::GateListing::coin_added(true), "NaN", "+inf bps (+inf %)", "edge pos", "1/2", "muted",
         "item-note small listing"},
        {1e308, std::numeric_limits<double>::quiet_NaN(), 1, 2, model::GateListing::pair_added(std::nullopt), nullptr,
         "NaN bps (NaN %)", "edge", "1/2", "muted", "item-note small listing"},
    };
    // A new harness per case keeps mounts and their DOM from piling up across iterations.
    for (const auto& c : cases) {
        PanelHarness ph;
        auto a = asset("SOL");
        a.mid = c.mid;
        a.best_gross_bps = c.edge;
        a.venues_fresh = c.fresh;
        a.venues_listing = c.listing;
        a.gate = c.gate;
        // The props are, in order: the assets, the selected symbol, the symbol being added and the
        // notice. Here all three optional parts are empty.
        ph.mount(wl::Watchlist, wl::WatchlistProps{{a}, {}, {}, {}});
        auto& page = ph.h.page();
        // Only the 1e308 case leaves price null, so its formatted text is not checked while the
        // rest of that row still is.
        if (c.price) {
            EXPECT_EQ(page.text("li .item-top .num"), c.price);
        }
        const auto spans = page.query_all("li .item-bottom span");
        // The bottom line has exactly two spans, edge and venue count; the remove button is a
        // button, so it is not counted.
        ASSERT_EQ(spans.size(), 2u);
        EXPECT_EQ(page.text("li .item-bottom span"), c.edge_text);
        EXPECT_EQ(cls(spans[0]), c.edge_class);
        EXPECT_EQ(cls(spans[1]), c.venues_class);
        // The count must be an element's whole text, as in ">2/5<", so a longer text that merely
        // contains "2/5" would not pass.
        EXPECT_NE(page.outer_html("li .item-bottom").find(std::string(">") + c.venues + "<"), std::string::npos);
        if (c.gate_class) {
            // With a gate status the li holds three direct divs: item-top, item-bottom, then the
            // note.
            ASSERT_EQ(page.count("li > div"), 3u);
            EXPECT_EQ(cls(page.query_all("li > div")[2]), c.gate_class);
            EXPECT_EQ(page.attr("li > div.item-note", "title"), c.gate->describe());
            EXPECT_EQ(page.text("li > div.item-note"), c.gate->short_text());
        } else {
            EXPECT_EQ(page.count("li > div"), 2u) << "no Gate status yet: no note line";
        }
    }
}

TEST(WatchlistRow, WholeRowAndSidebarStructure) {
    PanelHarness ph;
    auto a = asset("BTC");
    a.mid = 65000;
    a.best_gross_bps = 12.34;
    // Selected "BTC" marks the row active, adding "JUP" disables the form and adds the "Adding"
    // line, and the notice's markup must come out escaped as text.
    ph.mount(wl::Watchlist, wl::WatchlistProps{{a}, "BTC", "JUP", "Unknown symbol <b>X</b>"});
    EXPECT_EQ(ph.h.html(),
              "<aside class=\"watchlist\"><h3 class=\"watchlist-head\">Watchlist</h3><ul>"
              "<li class=\"item active\"><div class=\"item-top\"><strong>BTC</strong><span class=\"num\">65000.00</span>"
              "</div><div class=\"item-bottom small\"><span class=\"edge pos\" title=\"Best gross edge between two "
              "venues\">+12.3 bps (+0.123 %)</span><span class=\"muted\" title=\"Venues quoting now / venues listing "
              "it\">2/5</span><button class=\"remove\" title=\"Stop following BTC\">\u00d7</button></div></li></ul>"
              "<p class=\"muted small\">Adding JUP\u2026</p><form class=\"add\"><input disabled=\"\" "
              "placeholder=\"Add: BTC, ETH, JUP\u2026\" type=\"text\"><button class=\"btn\" disabled=\"\" "
              "type=\"submit\">Add</button></form><p class=\"error small\">Unknown symbol &lt;b&gt;X&lt;/b&gt;</p>"
              "<p class=\"muted small\">Priced against USDT on each exchange. Jupiter joins when the symbol is a "
              "verified Solana token.</p></aside>");
}

TEST(Watchlist, SelectionMatchesOnlyTheExactSymbol) {
    const struct {
        std::optional<std::string> selected;
        std::size_t active;
    } cases[] = {{"btc", 0}, {std::nullopt, 0}, {"BTC", 1}, {"BTC ", 0}};
    for (const auto& c : cases) {
        PanelHarness ph;
        ph.mount(wl::Watchlist, wl::WatchlistProps{{asset("BTC"), asset("ETH")}, c.selected, {}, {}});
        EXPECT_EQ(ph.h.page().count("li.item.active"), c.active);
        if (c.active) {
            EXPECT_EQ(ph.h.page().text("li.item.active strong"), "BTC");
        }
    }
}

// Each market_cmds() call yields only the commands sent since the previous call, as the successive
// expectations show.
TEST(Watchlist, ActionsSendTheirCommandsInOrder) {
    PanelHarness ph;
    const auto props = ph.mount(wl::Watchlist, wl::WatchlistProps{{asset("BTC"), asset("ETH")}, "ETH", {}, {}});
    auto& h = ph.h;

    // The remove button on the selected row: only Remove, the tab stays.
    ASSERT_TRUE(h.click("li.item.active button.remove"));
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Remove{"ETH"}});
    // The harness's starting tab is kept, because removing must not also act as the row's
    // selection.
    EXPECT_EQ(ph.tab.peek(), Tab::ListingsView);

    // A row click selects and shows the market view.
    ASSERT_TRUE(h.click("li.item strong"));
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Select{"BTC"}});
    EXPECT_EQ(ph.tab.peek(), Tab::MarketView);

    // Blanks only: nothing is sent and the blanks stay.
    h.input("form.add input", "   ");
    h.submit("form.add");
    EXPECT_TRUE(ph.market_cmds().empty());
    // A blank-only submit leaves the field as typed so the user can correct it.
    EXPECT_EQ(h.page().value("form.add input"), "   ");

    // The text as typed, trimmed; the field empties.
    h.input("form.add input", " \u00a0eth\t");
    h.submit("form.add");
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Add{"eth"}});
    EXPECT_EQ(h.page().value("form.add input"), "");

    // Enter in the field submits too.
    h.input("form.add input", "$jup");
    h.keydown("form.add input", "Enter");
    // Leading symbols such as "$" pass through unchanged; the sidebar sends the trimmed text and
    // nothing more.
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Add{"$jup"}});
    (void)props;
}

TEST(Watchlist, AFullOrClosedQueueDropsTheCommandButTheNextStepsRun) {
    PanelHarness ph;
    ph.mount(wl::Watchlist, wl::WatchlistProps{{asset("BTC")}, {}, {}, {}});
    base::log::Capture log;
    // With the queue full, the Select command of the following click cannot be queued: it is
    // dropped with a warning, while the tab switch after it still happens.
    ph.fill_market_queue();
    ph.h.click("li.item");
    EXPECT_EQ(ph.tab.peek(), Tab::MarketView) << "the tab still switches";
    EXPECT_TRUE(log.contains(base::log::Level::warn, wl::log_target, "watchlist command dropped: no available capacity"));

    // Closing the receiving end makes the next send fail differently, and the log names that cause
    // separately.
    ph.market.second.close();
    ph.h.input("form.add input", "eth");
    ph.h.submit("form.add");
    // Emptying the field does not depend on the send succeeding.
    EXPECT_EQ(ph.h.page().value("form.add input"), "") << "the field still empties";
    EXPECT_TRUE(log.contains(base::log::Level::warn, wl::log_target, "watchlist command dropped: channel closed"));
}

TEST(Watchlist, AddingDisablesTheFormUntilItClears) {
    PanelHarness ph;
    const auto props = ph.mount(wl::Watchlist, wl::WatchlistProps{{}, {}, {}, {}});
    auto& page = ph.h.page();
    // Typed before the lookup of an earlier add shows up, and submitted while it runs: neither Enter in the field
    // nor the Add button gets through, and the text waits in the field.
    ph.h.input("form.add input", "eth");
    // show() re-renders the mounted component from the earlier props to the new ones, so text
    // typed into the field survives the update.
    ph.show(props, wl::WatchlistProps{{}, {}, "JUP", {}});
    EXPECT_EQ(page.count("ul > li"), 0u);
    EXPECT_EQ(page.text("aside > p.muted.small"), "Adding JUP\u2026");
    EXPECT_TRUE(page.attr("form.add input", "disabled"));
    EXPECT_TRUE(page.attr("form.add button", "disabled"));
    ph.h.keydown("form.add input", "Enter");
    ph.h.click("form.add button");
    // While an add is pending, neither Enter nor the button sends anything, and the typed text is
    // not cleared.
    EXPECT_TRUE(ph.market_cmds().empty());
    EXPECT_EQ(page.value("form.add input"), "eth");

    ph.show(props, wl::WatchlistProps{{}, {}, {}, {}});
    EXPECT_FALSE(page.attr("form.add input", "disabled"));
    EXPECT_FALSE(page.attr("form.add button", "disabled"));
    // Once the add clears, the "Adding" line is gone and only the fixed closing paragraph stays.
    EXPECT_EQ(page.count("aside > p"), 1u) << "only the closing line";
    // The text kept from before is what the re-enabled button now submits.
    ph.h.click("form.add button");
    EXPECT_EQ(ph.market_cmds(), std::vector<model::MarketCmd>{model::MarketCmd::Add{"eth"}});
}

}  // namespace
