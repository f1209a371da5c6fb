/*
 * Renders the followed assets and turns clicks into market commands. `Watchlist` reads the command
 * queue and the tab signal from context and makes one stable `send_cmd` callback. It builds row
 * handlers on top of it: selecting sends Select and switches to the market view, and removing
 * sends Remove. It then draws one keyed `WatchItem` per asset and the add form, which sends Add
 * with the trimmed text. The form is disabled while a lookup (`adding`) is running, and market
 * state changes reach the sidebar only through new props.
 */
#include "src/components/watchlist.hpp"

#include "base/async/queue.hpp"
#include "base/numbers.hpp"
#include "base/utf8.hpp"
#include "src/components/components.hpp"
#include "webui/hooks.hpp"

namespace veltrano::components::watchlist {

namespace model = veltrano_core::model;
using MarketSender = base::async::QueueSender<model::MarketCmd>;

// The class depends on the sign: 0.0 gives "+0.0 bps"-style text with plain "edge", and only
// strictly positive values get "edge pos".
EdgeText edge_text(std::optional<double> best_gross_bps) {
    if (!best_gross_bps) return {std::string(dash), "edge muted"};
    const double bps = *best_gross_bps;
    std::string text = base::format_fixed(bps, 1, true);
    text += " bps (";
    text += base::format_fixed(bps / 100, 3, true);
    text += " %)";
    return {std::move(text), bps > 0 ? "edge pos" : "edge"};
}

namespace {

// Gate statuses that mean the asset is absent there are muted; the three states on the way to
// trading are marked as listing news.
const char* gate_note_class(model::GateListing::Kind kind) {
    switch (kind) {
        case model::GateListing::Kind::NotListed:
        case model::GateListing::Kind::Delisted: return "item-note small muted";
        case model::GateListing::Kind::CoinAdded:
        case model::GateListing::Kind::PairAdded:
        case model::GateListing::Kind::Trading: return "item-note small listing";
    }
    return "item-note small muted";
}

}  // namespace

webui::Node WatchItem(const WatchItemProps& p) {
    const model::AssetSummary& a = p.asset;
    const std::string& symbol = a.symbol;
    // Copies of the callbacks are captured by the click lambdas below, so the handlers do not
    // depend on `p` outliving the render.
    auto on_select = p.on_select;
    auto on_remove = p.on_remove;

    const EdgeText edge = edge_text(a.best_gross_bps);
    // An asset that no venue lists shows "none" in the error class; otherwise fresh over listing,
    // e.g. 3 quoting of 5 listing reads "3/5".
    const bool unlisted = a.venues_listing == 0;
    std::string venues = unlisted ? std::string("none")
                                  : concat({base::format_uint(a.venues_fresh), "/", base::format_uint(a.venues_listing)});

    webui::El row = webui::el("li");
    row.cls(p.active ? "item active" : "item")
        .on_click([on_select, symbol] { on_select(symbol); })
        .add(webui::el("div").cls("item-top")
                 .add(webui::el("strong").text(symbol))
                 .add(webui::el("span").cls("num").text(fmt_price(a.mid))))
        .add(webui::el("div").cls("item-bottom small")
                 .add(webui::el("span").title("Best gross edge between two venues").cls(edge.cls).text(edge.text))
                 .add(webui::el("span").title("Venues quoting now / venues listing it")
                          .cls(unlisted ? "error" : "muted").text(std::move(venues)))
                 // Inside a clickable row: the click must not also select the asset being removed.
                 .add(webui::el("button").cls("remove").title(concat({"Stop following ", symbol}))
                          .on_click([on_remove, symbol] { on_remove(symbol); }, webui::kStopPropagation)
                          .text("\u00d7")));
    // The Gate note is added only when the asset has Gate information; its full description goes
    // into the tooltip.
    if (a.gate) {
        row.add(webui::el("div").cls(gate_note_class(a.gate->kind())).title(a.gate->describe())
                    .text(a.gate->short_text()));
    }
    return row;
}

webui::Node Watchlist(const WatchlistProps& p) {
    const auto commands = webui::use_context<MarketSender>();
    const auto tab = webui::use_context<webui::Signal<Tab>>();
    // Every command goes through `send_now` with this module's log target and a message for a
    // dropped command. Nothing here waits for the market actor's answer.
    const auto send_cmd = webui::use_callback<model::MarketCmd>([commands](model::MarketCmd cmd) {
        send_now(commands, std::move(cmd), log_target, "watchlist command dropped");
    });
    const auto add_text = webui::use_signal(std::string());
    // Stable handlers, so rows whose asset did not change are not rendered again.
    const auto on_select = webui::use_callback<std::string>([send_cmd, tab](std::string symbol) {
        send_cmd(model::MarketCmd::Select{std::move(symbol)});
        tab.set(Tab::MarketView);
    });
    const auto on_remove = webui::use_callback<std::string>(
        [send_cmd](std::string symbol) { send_cmd(model::MarketCmd::Remove{std::move(symbol)}); });

    std::vector<webui::Node> rows;
    rows.reserve(p.assets.size());
    for (const auto& asset : p.assets) {
        // Exact string match against the selected symbol; with nothing selected no row is active.
        const bool active = p.selected && *p.selected == asset.symbol;
        // Keyed by symbol, so each row is matched to its asset across renders rather than by its
        // position in the list.
        rows.push_back(
            webui::component(WatchItem, WatchItemProps{asset, active, on_select, on_remove}).key(asset.symbol));
    }

    // While a lookup runs, both the input and the Add button are disabled and an "Adding SYMBOL…"
    // line is shown, so a second Add cannot be sent meanwhile.
    const bool adding = p.adding.has_value();
    // Blank input sends nothing and keeps the field. Otherwise the text is trimmed but not changed
    // in case, e.g. "  jup " sends Add{"jup"}, and the field is cleared only after sending.
    auto submit = [add_text, send_cmd] {
        const std::string_view typed = base::utf8::trim(add_text.peek());
        if (typed.empty()) return;
        send_cmd(model::MarketCmd::Add{std::string(typed)});
        add_text.set(std::string());
    };

    return webui::el("aside").cls("watchlist")
        .add(webui::el("h3").cls("watchlist-head").text("Watchlist"))
        .add(webui::el("ul").add(std::move(rows)))
        .add(adding ? webui::Node(webui::el("p").cls("muted small").text(concat({"Adding ", *p.adding, "\u2026"})))
                    : webui::empty())
        .add(webui::el("form").cls("add").on_submit(std::move(submit))
                 .add(webui::el("input").attr("type", "text").attr("placeholder", "Add: BTC, ETH, JUP\u2026")
                          .attr("value", add_text.get()).flag("disabled", adding)
                          .on_input([add_text](std::string value) { add_text.set(std::move(value)); }))
                 .add(webui::el("button").cls("btn").attr("type", "submit").flag("disabled", adding).text("Add")))
        .add(p.notice ? webui::Node(webui::el("p").cls("error small").text(*p.notice)) : webui::empty())
        .add(webui::el("p").cls("muted small")
                 .text("Priced against USDT on each exchange. Jupiter joins when the symbol is a verified Solana "
                       "token."));
}

}  // namespace veltrano::components::watchlist
