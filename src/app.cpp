/*
 * Builds the window's root component and the two bodies it switches between. App takes the three
 * receivers from context, keeps the interface's copies in a hook-held SnapshotSignals that a task
 * fills through poll_snapshots, and provides the tab signal, the assistant window's flag and the
 * swap-in-flight marker to everything drawn below it. Each render reads the latest market, trade
 * and scan copies, picks the body from the tab and the selected asset, and lays out banners,
 * header, toolbar, the optional settings window and the layout. jupiter_line and first_chars build
 * the short token text under the market view's heading.
 */
#include "src/app.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/watch.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "desktop-kit/src/ui/header.hpp"
#include "desktop-kit/src/ui/settings.hpp"
#include "desktop-kit/src/ui/theme.hpp"
#include "src/components/components.hpp"
#include "src/components/event_log.hpp"
#include "src/components/lag.hpp"
#include "src/components/mcp.hpp"
#include "src/components/routes.hpp"
#include "src/components/scanner.hpp"
#include "src/components/trade.hpp"
#include "src/components/venue_card.hpp"
#include "src/components/watchlist.hpp"
#include "src/main/poll.hpp"
#include "webui/hooks.hpp"

namespace veltrano {

namespace {

namespace model = veltrano_core::model;
using components::Tab;

// The first `count` characters of a UTF-8 text (the whole text when shorter).
std::string_view first_chars(std::string_view text, std::size_t count) {
    // Characters are counted by their lead bytes: any byte not of the form 10xxxxxx starts a
    // character, so continuation bytes never add to the count.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // The cut falls just before the lead byte of character count+1; e.g. "Ab€c" with count 3
        // has lead bytes at 0, 1, 2 and 5, seen reaches 3 at i = 5, and the result is the five
        // bytes "Ab€". A count of 0 gives an empty text.
        if (starts_char && seen++ == count) return text.substr(0, i);
    }
    // No lead byte past the count was found, so the text has at most count characters and is
    // returned whole, the empty text included.
    return text;
}

// The toolbar's two tab buttons, market first and listings second; the market tab shows the
// selected symbol, or "Market" when nothing is selected. Each click handler holds its own copy of
// the shared tab signal and sets it.
webui::Node tab_strip(const webui::Signal<Tab>& tab, const std::optional<std::string>& selected,
                      std::size_t fresh_listings) {
    const Tab current = tab.get();
    auto listings = webui::el("button")
                        .cls(current == Tab::ListingsView ? "kit-tab kit-on" : "kit-tab")
                        .on_click([tab] { tab.set(Tab::ListingsView); })
                        .add(webui::text("New listings"));
    // Zero fresh listings shows no badge at all rather than a "0".
    if (fresh_listings > 0) {
        listings.add(webui::el("span")
                         .cls("tab-count")
                         .title("Tokens that appeared since the app started")
                         .text(std::to_string(fresh_listings)));
    }
    return webui::el("div")
        .cls("kit-tabs")
        .add(webui::el("button")
                 .cls(current == Tab::MarketView ? "kit-tab kit-on" : "kit-tab")
                 .on_click([tab] { tab.set(Tab::MarketView); })
                 .text(selected ? *selected : std::string("Market")))
        .add(std::move(listings));
}

// The body for a selected asset: heading, one card per venue, the routes and lag panels from the
// same detail snapshot, the trade panel or its placeholder, and the event log.
webui::Node market_view(const model::MarketSnapshot& market, const std::string& symbol,
                        const veltrano_core::trade::TradeState& trade_state) {
    const model::Snapshot& detail = market.detail;
    auto top = webui::el("header")
                   .cls("top")
                   .add(webui::el("h1").text(symbol + " / USDT"))
                   .add(webui::el("span").cls("muted").text(
                       "5 exchanges + Jupiter on-chain \u00b7 net edges pay the taker fee on both legs"));
    // The Jupiter line appears only when jupiter_line finds the symbol among the followed assets.
    if (auto line = jupiter_line(market, symbol)) top.add(webui::el("span").cls("muted small").text(*line));

    std::vector<webui::Node> cards;
    cards.reserve(detail.venues.size());
    for (const auto& view : detail.venues) {
        // Each card is keyed by its venue's display name, so a card is matched to its venue rather
        // than to its position across renders.
        cards.push_back(
            webui::component(components::venue_card::VenueCard, components::venue_card::VenueCardProps{view})
                .key(std::string(model::display_name(view.venue))));
    }

    // Only the symbol "SOL" gets the trade panel; every other asset gets the fixed placeholder
    // card.
    webui::Node trading =
        symbol == "SOL"
            ? webui::component(components::trade::TradePanel, components::trade::TradePanelProps{trade_state})
            : webui::el("div").cls("card muted small").text("On-chain trading covers SOL/USDT only for now.");

    return webui::fragment({
        std::move(top),
        webui::el("section").cls("venues").add(std::move(cards)),
        webui::el("section")
            .cls("middle")
            .add(webui::component(components::routes::RoutesPanel, components::routes::RoutesPanelProps{detail.routes}))
            .add(webui::component(components::lag::LagPanel,
                                  components::lag::LagPanelProps{detail.venues, detail.lead_lag,
                                                                 detail.moves_measured})),
        std::move(trading),
        webui::component(components::event_log::EventLog,
                         components::event_log::EventLogProps{.events = detail.events}),
    });
}

}  // namespace

// Takes the first followed asset whose symbol equals the selection exactly. A followed asset
// without Jupiter data gets the fixed "no Solana token" text; otherwise the line is the token name
// and the mint's first six characters with an ellipsis, e.g. name "Foo" and mint "ABCDEFGH" give
// "Jupiter: Foo (ABCDEF…)".
std::optional<std::string> jupiter_line(const model::MarketSnapshot& snapshot, const std::string& selected) {
    const auto it = std::find_if(snapshot.assets.begin(), snapshot.assets.end(),
                                 [&](const model::AssetSummary& a) { return a.symbol == selected; });
    if (it == snapshot.assets.end()) return std::nullopt;
    if (!it->jupiter) return std::string("Jupiter: no Solana token");
    return components::concat({"Jupiter: ", it->jupiter->name, " (", first_chars(it->jupiter->mint, 6), "\u2026)"});
}

webui::Node App() {
    const auto market_rx = webui::use_context<base::async::WatchReceiver<model::MarketSnapshot>>();
    const auto trade_rx = webui::use_context<base::async::WatchReceiver<veltrano_core::trade::TradeState>>();
    const auto scan_rx = webui::use_context<base::async::WatchReceiver<veltrano_core::scanner::ScanSnapshot>>();
    // The signals live in a hook so the poll task and every render work on the same copies.
    const auto& signals = webui::use_hook([] { return SnapshotSignals{}; });
    // The body starts on the market tab.
    const auto tab = webui::provide_context(webui::Signal<Tab>(Tab::MarketView));
    const auto mcp_open = webui::provide_context(components::mcp::McpOpen{});
    // Kept here rather than in the trade panel, which every change of asset or tab draws anew.
    webui::provide_context(components::trade::SwapInFlight{});
    // A poll period given in context overrides the default PollPeriod.
    const auto period = webui::try_use_context<PollPeriod>().value_or(PollPeriod{});
    // The task captures the receivers, the signals and the period by value and hands them to
    // poll_snapshots, which stores what the engine publishes into the signals read below.
    webui::use_task([receivers = SnapshotReceivers{market_rx, trade_rx, scan_rx}, signals, period] {
        return poll_snapshots(receivers, signals, period);
    });
    const auto theme = desktop_kit::ui::theme::use_theme();
    const auto settings_open = webui::use_signal(false);

    // Stable callbacks for the header's settings button and the settings window's close.
    const auto open_settings = webui::use_callback<>([settings_open] { settings_open.set(true); });
    const auto close_settings = webui::use_callback<>([settings_open] { settings_open.set(false); });
    // The assistant button only raises the provided flag; the assistant window reads that flag
    // from context.
    const auto open_mcp = webui::use_callback<>([flag = mcp_open.open] { flag.set(true); });

    const model::MarketSnapshot& market = signals.market.get();
    const auto& trade_state = signals.trade.get();
    const auto& scan = signals.scan.get();
    const std::optional<std::string> selected = market.selected;
    // Counts the scanner's listings marked fresh, for the listings tab's badge.
    const auto fresh = static_cast<std::size_t>(
        std::count_if(scan.listings.begin(), scan.listings.end(), [](const auto& l) { return l.fresh; }));

    webui::Node body;
    // The listings tab wins over any selection; the panel gets the followed symbols in watchlist
    // order together with the adding state.
    if (tab.get() == Tab::ListingsView) {
        std::vector<std::string> watched;
        watched.reserve(market.assets.size());
        for (const auto& a : market.assets) watched.push_back(a.symbol);
        body = webui::component(components::scanner::NewListingsPanel,
                                components::scanner::NewListingsPanelProps{scan, std::move(watched), market.adding});
    } else if (!selected) {
        body = webui::el("div")
                   .cls("card empty")
                   .add(webui::el("h2").text("Nothing followed"))
                   .add(webui::el("p").cls("muted").text("Add a crypto on the left, e.g. BTC, ETH or JUP."));
    } else {
        body = market_view(market, *selected, trade_state);
    }

    desktop_kit::ui::banners::BannersProps banners;
    banners.report_updates = true;
    desktop_kit::ui::header::HeaderProps header;
    header.on_settings = open_settings;
    header.on_mcp = open_mcp;

    // The settings window is added only while settings_open is set; the watchlist, assistant
    // window and body always sit in the layout, in that order.
    return webui::fragment({
        webui::component(desktop_kit::ui::banners::Banners, std::move(banners)),
        webui::component(desktop_kit::ui::header::Header, std::move(header)),
        webui::component(desktop_kit::ui::header::Toolbar,
                         desktop_kit::ui::header::ToolbarProps{tab_strip(tab, selected, fresh)}),
        settings_open.get()
            ? webui::component(desktop_kit::ui::settings::SettingsWindow,
                               desktop_kit::ui::settings::SettingsWindowProps{theme, close_settings, {}})
            : webui::empty(),
        webui::el("div")
            .cls("layout")
            .add(webui::component(components::watchlist::Watchlist,
                                  components::watchlist::WatchlistProps{market.assets, market.selected, market.adding,
                                                                        market.notice}))
            .add(webui::component(components::mcp::McpWindow))
            .add(webui::el("main").cls("app").add(std::move(body))),
    });
}

}  // namespace veltrano
