// Long texts in the real window: the root component with the app stylesheet, in a real WebKit window under a private
// Xvfb, at the program's window size, fed with snapshots the test writes itself (no market thread). Whatever the
// texts, nothing runs out of its row or column: long words break, or are cut with an ellipsis and carry the whole
// text as their title, and no column scrolls sideways.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "base/async/queue.hpp"
#include "base/async/watch.hpp"
#include "base/testing/temp_home.hpp"
#include "src/app.hpp"
#include "src/app_css.hpp"
#include "src/window.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano-core/src/trade/types.hpp"
#include "veltrano-core/src/watchlist.hpp"
#include "webui/gtk/testing/real_window_gtest.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = veltrano_core::model;
namespace scan = veltrano_core::scanner;
using webui::gtk::testing::js;
using webui::gtk::testing::settle_until;

// What the window reads: the three latest-value channels and the two command queues, as the launch gives them.
struct Feeds {
    std::pair<base::async::WatchSender<model::MarketSnapshot>, base::async::WatchReceiver<model::MarketSnapshot>>
        market = base::async::make_watch(model::MarketSnapshot{});
    std::pair<base::async::WatchSender<veltrano_core::trade::TradeState>,
              base::async::WatchReceiver<veltrano_core::trade::TradeState>>
        trade = base::async::make_watch(veltrano_core::trade::TradeState{});
    std::pair<base::async::WatchSender<scan::ScanSnapshot>, base::async::WatchReceiver<scan::ScanSnapshot>> scan =
        base::async::make_watch(scan::ScanSnapshot{});
    std::pair<base::async::QueueSender<veltrano_core::trade::TradeCmd>,
              base::async::QueueReceiver<veltrano_core::trade::TradeCmd>>
        trade_cmds = base::async::make_queue<veltrano_core::trade::TradeCmd>(16);
    std::pair<base::async::QueueSender<model::MarketCmd>, base::async::QueueReceiver<model::MarketCmd>>
        market_cmds = base::async::make_queue<model::MarketCmd>(16);
};

std::unique_ptr<base::testing::TempHome> g_home;
std::unique_ptr<Feeds> g_feeds;

webui::gtk::testing::RealWindow::Options open_the_window() {
    // The kit's services stay quiet: no app is named, and nothing could be written outside a temporary home.
    g_home = std::make_unique<base::testing::TempHome>();
    ::setenv("DISABLE_UPDATE_CHECK", "1", 1);
    g_feeds = std::make_unique<Feeds>();
    return {.window = {.title = "layout",
                       .width = veltrano::window::width,
                       .height = veltrano::window::height,
                       .head = "<style>" + std::string(veltrano::app_css) + "</style>"},
            .before_show =
                [](webui::Runtime& runtime) {
                    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
                    runtime.provide(g_feeds->market.second);
                    runtime.provide(g_feeds->trade.second);
                    runtime.provide(g_feeds->scan.second);
                    runtime.provide(g_feeds->trade_cmds.first);
                    runtime.provide(g_feeds->market_cmds.first);
                    runtime.mount(webui::component(veltrano::App));
                }};
}

void screenshot(const std::string& name) {
    webui::gtk::testing::screenshot(fs::path(VELTRANO_BINARY_DIR) / "screenshots" / ("layout-" + name + ".png"));
}

// Page script: what shows outside the box of `root` (its client box when it scrolls), as a JSON list of texts; and
// any text cut by an element that clips it without carrying the whole text as its title. Text inside an element
// that clips it counts where that element is.
std::string escapes(const std::string& root) {
    return js(R"(
const root = document.querySelector(')" + root + R"(');
const box = root.getBoundingClientRect();
const left = box.left + root.clientLeft, right = left + (root.scrollWidth > root.clientWidth ? root.clientWidth
                                                                                            : box.width);
const found = [];
if (root.scrollWidth > root.clientWidth) found.push('scrolls sideways: ' + root.scrollWidth + ' > ' + root.clientWidth);
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.textContent.trim()) continue;
    let clip = null;
    for (let e = t.parentElement; e && e !== root; e = e.parentElement) {
        if (getComputedStyle(e).overflowX !== 'visible') { clip = e; break; }
    }
    let r;
    if (clip) {
        r = clip.getBoundingClientRect();
        if (clip.scrollWidth > clip.clientWidth && clip.title !== clip.textContent)
            found.push('cut without its title: ' + clip.textContent);
    } else {
        const range = document.createRange();
        range.selectNodeContents(t);
        r = range.getBoundingClientRect();
    }
    if (r.width > 0 && (r.left < left - 0.5 || r.right > right + 0.5))
        found.push('outside (' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + Math.round(left) + '..' +
                   Math.round(right) + '): ' + t.textContent);
}
found)");
}

model::AssetSummary asset(std::string symbol, double mid, double edge_bps) {
    model::AssetSummary a;
    a.symbol = std::move(symbol);
    a.mid = mid;
    a.best_gross_bps = edge_bps;
    a.venues_fresh = 5;
    a.venues_listing = 6;
    a.gate = model::GateListing::trading();
    return a;
}

void show_market(model::MarketSnapshot snapshot) {
    g_feeds->market.first.send(std::move(snapshot));
    js("document.querySelectorAll('.kit-tabs button')[0].click(); true");
}

TEST(Layout, AWatchlistRowHoldsTheLongestSymbolWithTheSmallestPrice) {
    model::MarketSnapshot snapshot;
    // Fifteen characters, the longest symbol there is, and a price with the most decimals shown.
    snapshot.assets = {asset("ABCDEFGHIJKLMNO", 0.000000001234, -12345.6), asset("SOL", 85.1234, 12.3),
                       asset("WWWWWWWWWWWWWWW", 0.0001234, 1234.5)};
    snapshot.selected = "SOL";
    show_market(std::move(snapshot));
    ASSERT_TRUE(settle_until([] { return js("document.querySelectorAll('.watchlist li.item').length") == "3"; }));
    // The price is shown whole, in its row.
    EXPECT_EQ(js("document.querySelector('.watchlist li.item .item-top .num').textContent"), "\"0.0000000012\"");
    for (int row = 1; row <= 3; ++row) {
        const std::string item = ".watchlist li.item:nth-child(" + std::to_string(row) + ")";
        EXPECT_EQ(escapes(item), "[]") << item;
    }
    EXPECT_EQ(escapes("aside.watchlist"), "[]");
    // The remove button shown on hover covers none of the row's figures.
    js("const s = document.createElement('style'); s.id = 'force-hover';"
       "s.textContent = '.watchlist .remove { visibility: visible; }'; document.head.append(s); true");
    EXPECT_EQ(js(R"(
const covered = [];
for (const li of document.querySelectorAll('.watchlist li.item')) {
    const x = li.querySelector('.remove').getBoundingClientRect();
    for (const figure of li.querySelectorAll('.item-top > *, .item-bottom > span')) {
        const r = figure.getBoundingClientRect();
        if (r.left < x.right && x.left < r.right && r.top < x.bottom && x.top < r.bottom)
            covered.push(figure.textContent);
    }
}
covered)"),
              "[]");
    screenshot("watchlist-hover");
    js("document.getElementById('force-hover').remove(); true");
    screenshot("watchlist");
}

TEST(Layout, ARefusedLongEntryWrapsInsideTheWatchlist) {
    // The market actor's own refusal of a long unbroken entry.
    const auto refused = veltrano_core::market::normalize_symbol(std::string(80, 'X') + "1");
    ASSERT_TRUE(std::holds_alternative<veltrano_core::market::SymbolMessage>(refused));
    model::MarketSnapshot snapshot;
    snapshot.assets = {asset("SOL", 85.1234, 12.3)};
    snapshot.selected = "SOL";
    snapshot.notice = std::get<veltrano_core::market::SymbolMessage>(refused).text;
    show_market(std::move(snapshot));
    ASSERT_TRUE(settle_until([] { return js("!!document.querySelector('.watchlist p.error')") == "true"; }));
    EXPECT_EQ(escapes("aside.watchlist"), "[]");
    screenshot("refused-entry");
}

scan::NewListing listing(std::string base, std::string name, std::int32_t score) {
    scan::NewListing l;
    l.base = std::move(base);
    l.name = std::move(name);
    l.when = "3 d ago";
    l.date = "12 Dec 09:00";
    l.venues = {{scan::Exchange::Gate, 2.5e6, 18.0}, {scan::Exchange::Mexc, 1.1e6, 35.0}};
    l.volume = 3.6e6;
    l.change_pct = 12.5;
    l.spread_bps = 18.0;
    l.edge = scan::Edge{scan::Exchange::Gate, scan::Exchange::Mexc, 95.0, 80.0, std::nullopt};
    l.mcap = 4.2e7;
    l.signals = {{true, "Binance futures"}, {false, "thin book"}};
    l.score = score;
    return l;
}

TEST(Layout, ALongListingNameLeavesEveryColumnOnScreen) {
    const std::string long_name = "Super" + std::string(110, 'W') + "Coin";
    scan::ScanSnapshot snapshot;
    snapshot.updated = "09:30:00";
    snapshot.listings = {listing("NEWT", "Newton", 3), listing("LONGNAME", long_name, 2),
                         listing("ZORA", "Zora", 1)};
    snapshot.listings[1].fresh = true;
    g_feeds->scan.first.send(std::move(snapshot));
    js("document.querySelectorAll('.kit-tabs button')[1].click(); true");
    ASSERT_TRUE(settle_until([] { return js("document.querySelectorAll('table.listings tbody tr').length") == "3"; }));

    EXPECT_EQ(escapes("main.app"), "[]");
    // Every row's last cell, the Copy and Watch buttons, is inside the column.
    EXPECT_EQ(js(R"(
const column = document.querySelector('main.app').getBoundingClientRect();
[...document.querySelectorAll('table.listings tbody tr')]
    .filter(tr => tr.lastElementChild.getBoundingClientRect().right > column.right)
    .map(tr => tr.querySelector('strong').textContent))"),
              "[]");
    // The name is cut, and says itself whole on hover.
    EXPECT_EQ(js("[...document.querySelectorAll('table.listings tbody tr')][1].querySelector('td .muted').title"),
              "\"" + long_name + "\"");
    screenshot("listings");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new webui::gtk::testing::RealWindowEnvironment(open_the_window));
    const int status = RUN_ALL_TESTS();
    // The web process is left running, as in the program: end without unwinding.
    std::fflush(stdout);
    std::_Exit(status);
}
