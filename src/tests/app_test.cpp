// The root component: the body it lays out from the stored snapshots, the tab strip, the Jupiter line, and the two
// windows it opens over an untouched body.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "base/async/queue.hpp"
#include "base/async/watch.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/app.hpp"
#include "src/app.hpp"
#include "src/components/mcp.hpp"
#include "src/kit/http.hpp"
#include "src/main/poll.hpp"
#include "src/tests/panel_harness.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano/version.hpp"
#include "webui/memory/harness.hpp"

namespace model = veltrano_core::model;
namespace scanner = veltrano_core::scanner;
namespace trade = veltrano_core::trade;
using veltrano::components::testing::text_of;
using namespace std::chrono_literals;

namespace {

// Only the symbol and the Jupiter token are set; every other field keeps its default, which is all
// the root component needs for its heading and Jupiter line.
model::AssetSummary asset(std::string symbol, std::optional<model::JupToken> token = std::nullopt) {
    model::AssetSummary a;
    a.symbol = std::move(symbol);
    a.jupiter = std::move(token);
    return a;
}

// The selection is not checked against the assets, so a test can select a symbol that is not
// followed.
model::MarketSnapshot following(std::vector<model::AssetSummary> assets, std::optional<std::string> selected) {
    model::MarketSnapshot snapshot;
    snapshot.assets = std::move(assets);
    snapshot.selected = std::move(selected);
    return snapshot;
}

// Each test gets a fresh temporary home, harness and set of channels. The component is given the
// receiving ends of the watches and the sending ends of the queues, and the test keeps the other
// ends to publish snapshots and read what the component sends.
class Root : public ::testing::Test {
protected:
    Root() {
        // The program's own record (the first one set in a process stays). The kit's services behind the banner
        // strip only start seconds after mount, and these tests stay under that: nothing is sent.
        desktop_kit::app::init({"veltrano", "Veltrano", veltrano::version, "quintaro", veltrano::kit::http});
        h.provide(market.second);
        h.provide(state.second);
        h.provide(scan.second);
        h.provide(trade_cmds.first);
        h.provide(market_cmds.first);
    }
    // Mount happens after the constructor's provides, so a test can add its own provide first, as
    // the poll period test does.
    void mount() { h.mount(webui::component(veltrano::App)); }
    // Publishes and lets one poll period pass.
    void show(model::MarketSnapshot snapshot) {
        market.first.send(std::move(snapshot));
        h.advance(100ms);
    }
    // text_of joins the texts of the nodes it finds without separators, which is why expected tab
    // strips read as run-together labels.
    std::string body() { return text_of(h.page().query("main.app")); }
    std::string tabs() { return text_of(h.page().query(".kit-tabs")); }

    // Declared before the harness, so it is built before the harness and destroyed after it.
    base::testing::TempHome home;
    webui::memory::Harness h;
    std::pair<base::async::WatchSender<model::MarketSnapshot>, base::async::WatchReceiver<model::MarketSnapshot>>
        market = base::async::make_watch(model::MarketSnapshot{});
    std::pair<base::async::WatchSender<trade::TradeState>, base::async::WatchReceiver<trade::TradeState>> state =
        base::async::make_watch(trade::TradeState{});
    std::pair<base::async::WatchSender<scanner::ScanSnapshot>, base::async::WatchReceiver<scanner::ScanSnapshot>>
        scan = base::async::make_watch(scanner::ScanSnapshot{});
    std::pair<base::async::QueueSender<trade::TradeCmd>, base::async::QueueReceiver<trade::TradeCmd>> trade_cmds =
        base::async::make_queue<trade::TradeCmd>(16);
    std::pair<base::async::QueueSender<model::MarketCmd>, base::async::QueueReceiver<model::MarketCmd>> market_cmds =
        base::async::make_queue<model::MarketCmd>(16);
};

// With the default empty snapshot only the Market tab and the New listings tab exist, and Market
// is the single active one.
TEST_F(Root, NothingFollowedShowsTheEmptyStateAndTheMarketTab) {
    mount();
    EXPECT_EQ(text_of(h.page().query("main.app .card.empty h2")), "Nothing followed");
    EXPECT_EQ(text_of(h.page().query("main.app .card.empty p.muted")),
              "Add a crypto on the left, e.g. BTC, ETH or JUP.");
    EXPECT_EQ(tabs(), "MarketNew listings");
    EXPECT_EQ(h.page().count(".kit-tab.kit-on"), 1u);
    EXPECT_EQ(text_of(h.page().query(".kit-tab.kit-on")), "Market");
}

// Only an exact, case-sensitive match gets the trade panel: "SOLX" fails on its suffix and "sol"
// on its case; every other symbol gets the one-line note in its place, while the six venue cards
// show in every case.
TEST_F(Root, OnlyExactlySolGetsTheTradePanel) {
    mount();
    const struct {
        const char* symbol;
        bool trade_panel;
    } cases[] = {{"SOL", true}, {"SOLX", false}, {"sol", false}, {"ETH", false}};
    for (const auto& c : cases) {
        show(following({asset(c.symbol)}, c.symbol));
        EXPECT_EQ(text_of(h.page().query("main.app .top h1")), std::string(c.symbol) + " / USDT");
        EXPECT_EQ(h.page().count("main.app .card.trade"), c.trade_panel ? 1u : 0u) << c.symbol;
        EXPECT_EQ(h.page().count("main.app div.card.muted.small"), c.trade_panel ? 0u : 1u) << c.symbol;
        if (!c.trade_panel) {
            EXPECT_EQ(text_of(h.page().query("main.app div.card.muted.small")),
                      "On-chain trading covers SOL/USDT only for now.");
        }
        EXPECT_EQ(h.page().count("main.app section.venues > *"), 6u) << "one card per venue of the detail";
        EXPECT_EQ(text_of(h.page().query(".kit-tab.kit-on")), c.symbol);
    }
}

// The period is provided before mounting; with a 200 ms period the snapshot sent at 0 is still
// unseen after 100 ms and shows after 200 ms.
TEST_F(Root, TakesThePollPeriodTheLaunchGives) {
    h.provide(veltrano::poll_period_for(false));
    mount();
    market.first.send(following({asset("BTC")}, "BTC"));
    h.advance(100ms);
    EXPECT_EQ(h.page().count("main.app .card.empty"), 1u) << "not yet: the period is 200 ms";
    h.advance(100ms);
    EXPECT_EQ(text_of(h.page().query("main.app .top h1")), "BTC / USDT");
}

// The line shows the token name and the first six characters of the mint, followed by an ellipsis
// even when the mint is shorter, as "Abc" becomes "Abc…"; the last case shows that the lowercase
// "btc" entry does not match and the first exact "BTC" wins even though a later one has a token.
TEST_F(Root, JupiterLine) {
    const model::JupToken bonk{"DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263", 5, "Bonk"};
    const model::JupToken short_mint{"Abc", 6, "Tiny"};
    const struct {
        model::MarketSnapshot snapshot;
        std::optional<std::string> line;
    } cases[] = {
        {following({asset("BONK", bonk)}, "BONK"), "Jupiter: Bonk (DezXAZ\u2026)"},
        {following({asset("TINY", short_mint)}, "TINY"), "Jupiter: Tiny (Abc\u2026)"},
        {following({asset("BTC")}, "BTC"), "Jupiter: no Solana token"},
        // A selection no longer among the followed assets: the heading stays, no line.
        {following({asset("BTC")}, "ETH"), std::nullopt},
        // The first entry with the exact symbol counts.
        {following({asset("btc", bonk), asset("BTC"), asset("BTC", bonk)}, "BTC"), "Jupiter: no Solana token"},
    };
    mount();
    for (const auto& c : cases) {
        // The free function and the rendered page are checked against the same expected line, so
        // the two cannot drift apart.
        EXPECT_EQ(veltrano::jupiter_line(c.snapshot, *c.snapshot.selected), c.line);
        show(c.snapshot);
        EXPECT_EQ(text_of(h.page().query("main.app .top h1")), *c.snapshot.selected + " / USDT");
        // The span exists only when there is a line; for an unfollowed selection the heading still
        // names the selected symbol.
        EXPECT_EQ(h.page().count("main.app .top span.muted.small"), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(text_of(h.page().query("main.app .top span.muted.small")), *c.line);
        }
    }
}

// Of the four listings three are marked fresh, so the badge counts only those: 3, not 4.
TEST_F(Root, ListingsTabCountsFreshListingsAndKeepsTheSelection) {
    mount();
    show(following({asset("SOL")}, "SOL"));
    EXPECT_EQ(h.page().count(".tab-count"), 0u) << "no fresh listing, no badge";

    scanner::ScanSnapshot listings;
    for (const char* base : {"AAA", "BBB", "CCC", "DDD"}) {
        scanner::NewListing l;
        l.base = base;
        l.fresh = std::string(base) != "DDD";
        listings.listings.push_back(l);
    }
    scan.first.send(listings);
    h.advance(100ms);
    EXPECT_EQ(text_of(h.page().query(".tab-count")), "3");
    EXPECT_EQ(*h.page().query(".tab-count")->attr("title"), "Tokens that appeared since the app started");

    h.click(".kit-tabs button:nth-of-type(2)");
    // The active tab's text includes its badge, so the label and the count run together.
    EXPECT_EQ(text_of(h.page().query(".kit-tab.kit-on")), "New listings3");
    EXPECT_EQ(text_of(h.page().query(".kit-tabs button")), "SOL") << "the first tab still names the selection";
    EXPECT_EQ(text_of(h.page().query("main.app header.top h1")), "New listings");
    EXPECT_EQ(h.page().count("main.app .card.trade"), 0u);

    h.click(".kit-tabs button:nth-of-type(1)");
    EXPECT_EQ(text_of(h.page().query("main.app .top h1")), "SOL / USDT");
    EXPECT_EQ(h.page().count("main.app .card.trade"), 1u);
}

TEST_F(Root, ASwapInFlightOutlivesTheTradePanel) {
    mount();
    trade::TradeState loaded;
    loaded.wallet = {trade::WalletState::Loaded, "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin"};
    state.first.send(loaded);
    show(following({asset("SOL"), asset("BTC")}, "SOL"));
    const char* buy = "main.app .card.trade button.buy";
    // Drains the command queue and counts only SwapSol commands, so each call counts what was sent
    // since the previous call.
    const auto swaps = [&] {
        std::size_t n = 0;
        for (auto cmd = trade_cmds.second.try_recv(); cmd; cmd = trade_cmds.second.try_recv())
            n += std::holds_alternative<trade::TradeCmd::SwapSol>(cmd->kind) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(h.click(buy));
    EXPECT_EQ(swaps(), 1u);

    // The executor is still on an earlier command: no trade state shows the swap while the user looks at the new
    // listings, or at another asset, and comes back to SOL.
    h.click(".kit-tabs button:nth-of-type(2)");
    ASSERT_EQ(h.page().count("main.app .card.trade"), 0u);
    h.click(".kit-tabs button:nth-of-type(1)");
    ASSERT_EQ(h.page().count("main.app .card.trade"), 1u);
    // Leaving for the listings tab and coming back remounts the trade panel, yet the button stays
    // disabled: the swap in flight survives the panel.
    EXPECT_TRUE(h.page().attr(buy, "disabled")) << "a second swap is offered before the first shows";
    // A click on the disabled button, and the sell click after switching away to BTC and back to
    // SOL, must both send nothing, which the zero count below checks.
    h.click(buy);
    show(following({asset("SOL"), asset("BTC")}, "BTC"));
    ASSERT_EQ(h.page().count("main.app .card.trade"), 0u);
    show(following({asset("SOL"), asset("BTC")}, "SOL"));
    h.click("main.app .card.trade button.sell");
    EXPECT_EQ(swaps(), 0u);

    // Once a trade state shows it, the next click swaps again.
    auto shown = loaded;
    // A trade state holding a record is what lets the panel take the earlier swap as shown; before
    // that no click sends a second swap.
    shown.records.push_back(trade::TradeRecord{});
    shown.records.back().id = 1;
    state.first.send(shown);
    h.advance(100ms);
    EXPECT_FALSE(h.page().attr(buy, "disabled"));
    h.click(buy);
    EXPECT_EQ(swaps(), 1u);
}

// While the snapshot names a symbol being added, the Watch button sends nothing and the listings
// tab stays open; once the addition shows, the same click sends Add for the listing's base and the
// view returns to the market, headed by the selection the snapshot gives.
TEST_F(Root, WatchWaitsWhileTheMarketActorAddsASymbol) {
    mount();
    auto adding = following({asset("SOL")}, "SOL");
    adding.adding = "NEWT";
    show(adding);
    scanner::ScanSnapshot listings;
    listings.listings.push_back(scanner::NewListing{});
    listings.listings.back().base = "SOON";
    scan.first.send(listings);
    h.advance(100ms);
    h.click(".kit-tabs button:nth-of-type(2)");
    // The second button in the listing's row.
    const char* watch = "table.listings tbody button:nth-of-type(2)";
    ASSERT_TRUE(h.click(watch));
    EXPECT_FALSE(market_cmds.second.try_recv()) << "the actor would refuse it: \"Still adding the previous symbol\"";
    EXPECT_EQ(text_of(h.page().query("main.app header.top h1")), "New listings");

    show(following({asset("SOL"), asset("NEWT")}, "NEWT"));
    ASSERT_TRUE(h.click(watch));
    // Exactly one Add command, carrying the listing's base, reaches the queue.
    EXPECT_EQ(market_cmds.second.try_recv(), model::MarketCmd{model::MarketCmd::Add{"SOON"}});
    EXPECT_EQ(text_of(h.page().query("main.app .top h1")), "NEWT / USDT");
}

TEST_F(Root, SettingsAndAssistantWindowsOpenOverAnUntouchedBody) {
    mount();
    show(following({asset("SOL"), asset("ETH")}, "SOL"));
    h.input("main.app .size input", "0.25");  // state inside the body that a remount would lose
    const std::string before = body();
    const std::string watchlist = text_of(h.page().query(".layout .watchlist"));

    // Opening settings must leave the body's text, the watchlist and the typed size untouched; a
    // remount would have reset the size input.
    h.click(".kit-header .kit-icon");
    EXPECT_EQ(h.page().count(".kit-set-window"), 1u);
    EXPECT_EQ(body(), before);
    EXPECT_EQ(text_of(h.page().query(".layout .watchlist")), watchlist);
    EXPECT_EQ(h.page().value("main.app .size input"), "0.25") << "the trade panel was not remounted";

    // The assistant window may be open together with the settings.
    EXPECT_EQ(h.page().count(".kit-connect-window"), 0u);
    // The second button in the header's right group opens the assistant window on top of the
    // settings window, with the kit's intro text as its first paragraph.
    h.click(".kit-header .kit-right button:nth-of-type(2)");
    ASSERT_EQ(h.page().count(".kit-connect-window"), 1u);
    EXPECT_EQ(h.page().count(".kit-set-window"), 1u);
    EXPECT_EQ(text_of(h.page().query(".kit-connect-window .kit-modal-body > p")),
              std::string(veltrano::components::mcp::intro));
    h.click(".kit-header .kit-right button:nth-of-type(2)");
    EXPECT_EQ(h.page().count(".kit-connect-window"), 1u) << "pressing MCP again leaves it open";

    h.click(".kit-connect-window .kit-modal-close");
    EXPECT_EQ(h.page().count(".kit-connect-window"), 0u);
    h.click(".kit-header .kit-right button:nth-of-type(2)");
    EXPECT_EQ(h.page().count(".kit-connect-window"), 1u) << "it opens again after a close";
    // The backdrop closes the assistant window just as its close button does; closing both windows
    // leaves the body as it was before either opened.
    h.click(".kit-modal-backdrop");
    EXPECT_EQ(h.page().count(".kit-connect-window"), 0u);
    h.click(".kit-set-close");
    EXPECT_EQ(h.page().count(".kit-set-window"), 0u);
    EXPECT_EQ(body(), before);
    EXPECT_EQ(h.page().value("main.app .size input"), "0.25");
}

}  // namespace
