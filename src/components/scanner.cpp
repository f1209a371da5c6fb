/*
 * Renders the "New listings" tab from the scanner's snapshot. NewListingsPanel keeps two chip
 * signals, a sort order and a score floor, and passes them to `visible_listings`. It then mounts
 * one ListingRow per kept listing, keyed by its base symbol. Each row keeps its own copy-label
 * state. All rows share one `on_watch` callback, which sends `MarketCmd::Add` over the context
 * queue and switches the tab signal. A `watch_sent` flag set on click and cleared by an effect
 * stops repeat adds. The cell helpers choose colour classes from fixed thresholds on spread,
 * change and edge.
 */
#include "src/components/scanner.hpp"

#include <algorithm>
#include <chrono>
#include <compare>
#include <optional>

#include "base/async/queue.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "src/components/components.hpp"
#include "src/components/event_log.hpp"
#include "veltrano-core/src/scanner/assess.hpp"
#include "webui/hooks.hpp"
#include "webui/runtime.hpp"

namespace veltrano::components::scanner {

namespace model = veltrano_core::model;
namespace scan = veltrano_core::scanner;
using MarketSender = base::async::QueueSender<model::MarketCmd>;

namespace {

// Gaps from this gross edge up are nearly always two tokens sharing a ticker.
constexpr double suspect_gross_bps = 2000;
// Below this net edge a route is not worth showing as a warning.
constexpr double worthwhile_net_bps = 30;
// How long "Copied" or "Failed" stays on the copy button before it reads "Copy" again.
constexpr auto copy_label_time = std::chrono::milliseconds(1500);

// `duration_cast` truncates to whole minutes, so an interval of 90 s would read as 1 in the header
// and the Edge column title.
long scan_minutes() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::minutes>(scan::ScannerOptions{}.scan_interval).count());
}

// The chip shows only the exchange name. Its hover title gives the 24h volume and the spread, each
// replaced by a fallback text or a dash when the quote lacks it.
webui::Node exchange_chip(const scan::VenueQuote& q) {
    const std::string volume = q.volume ? concat({scan::fmt_usd(*q.volume), " 24h"}) : std::string("no 24h volume");
    const std::string spread = q.spread_bps ? scan::fmt_spread(*q.spread_bps) : std::string(dash);
    return webui::el("span").cls("chip").title(concat({volume, " \u00b7 spread ", spread}))
        .text(std::string(scan::name(q.exchange)));
}

// The stylesheet cuts a long name; the whole of it stays at hand as the title.
webui::Node name_line(const std::string& name) {
    webui::El line = webui::el("div");
    line.cls("muted small");
    if (!name.empty()) line.title(name);
    return std::move(line).text(name);
}

// A change of exactly zero is muted, the same as a missing one.
webui::Node change_cell(std::optional<double> change) {
    const char* cls = change && *change > 0 ? "num pos" : change && *change < 0 ? "num down" : "num muted";
    return webui::el("td").cls(cls).text(change ? base::format_fixed(*change, 1, true) + " %" : std::string(dash));
}

webui::Node spread_cell(std::optional<double> spread) {
    if (!spread) return webui::el("td").cls("num").text(std::string(dash));
    // Spread thresholds: up to 20 is green, 100 or more is red, anything between is plain (e.g.
    // 45). The spread is shown in bps, with the same spread as a percentage beneath it.
    const char* cls = *spread <= 20 ? "num pos" : *spread >= 100 ? "num down" : "num";
    return webui::el("td").cls(cls).text(scan::fmt_bps(*spread))
        .add(webui::el("div").cls("muted small").text(scan::fmt_pct(*spread)));
}

// The colour order is: an open edge is strong green; otherwise a net of at least
// `worthwhile_net_bps` is a warning; everything else is muted. The title spells out both legs and
// each venue's own taker fee.
webui::Node edge_cell(const std::optional<scan::Edge>& edge) {
    if (!edge) return webui::el("td").cls("num muted").text(std::string(dash));
    const char* cls = edge->is_open() ? "num pos strong" : edge->net_bps >= worthwhile_net_bps ? "num warn" : "num muted";
    webui::El cell = webui::el("td");
    cell.cls(cls)
        .title(concat({"Buy on ", scan::name(edge->buy), " at the ask, sell on ", scan::name(edge->sell),
                    " at the bid: ", scan::fmt_edge(edge->gross_bps), " gross, ", scan::fmt_edge(edge->net_bps),
                    " net of ", scan::fmt_bps(scan::taker_fee_bps(edge->buy)), " + ",
                    scan::fmt_bps(scan::taker_fee_bps(edge->sell)), " fees"}))
        .text(scan::fmt_edge(edge->net_bps))
        .add(webui::el("div").cls("muted small nowrap").text(edge->route()));
    // An edge's own note takes the place of the "same token?" flag, so the flag shows only when
    // there is no note and the gross edge reaches `suspect_gross_bps`.
    if (edge->note) {
        cell.add(webui::el("div").cls("small down").text(*edge->note));
    } else if (edge->gross_bps >= suspect_gross_bps) {
        cell.add(webui::el("div").cls("small down")
                     .title(concat({"Gaps over ", scan::fmt_bps(suspect_gross_bps),
                                 " are nearly always two different tokens sharing a ticker"}))
                     .text("same token?"));
    }
    return cell;
}

// One toggle button for any signal type: it is active when the signal holds `value`, and a click
// stores `value`. Because T is deduced from both the value and the signal, the score chips pass
// `std::int32_t{2}` rather than a plain `2`, which would deduce `int` and conflict.
template <class T>
webui::Node chip(const char* label, T value, const webui::Signal<T>& signal) {
    return webui::el("button").cls(signal.get() == value ? "chip-btn active" : "chip-btn")
        .on_click([signal, value] { signal.set(value); })
        .text(label);
}

// With no class or an empty title, the attribute is left out.
webui::Node head_cell(const char* label, const char* cls = nullptr, std::string title = {}) {
    webui::El th = webui::el("th");
    if (cls) th.cls(cls);
    if (!title.empty()) th.title(std::move(title));
    return std::move(th).text(label);
}

// The eleven header cells must stay in the same order as the cells ListingRow emits: token,
// listed, exchanges, volume, change, market cap, spread, edge, signals, score, and the buttons.
webui::Node listings_table(std::vector<webui::Node> rows) {
    return webui::el("table").cls("listings")
        .add(webui::el("thead").add(
            webui::el("tr")
                .add(head_cell("Token"))
                .add(head_cell("Listed"))
                .add(head_cell("Exchanges"))
                .add(head_cell("24h vol", "num"))
                .add(head_cell("24h", "num"))
                .add(head_cell("Mkt cap", "num"))
                .add(head_cell("Spread", "num", "Bid/ask spread on the most traded exchange"))
                .add(head_cell("Edge", "num",
                               "Best buy-here, sell-there gap between two exchanges, after the taker fee on both "
                               "legs. From the last scan's best bid and ask, so up to " +
                                   base::format_int(scan_minutes()) +
                                   " min old, with no order book depth. Exchanges under $10k of 24h volume are "
                                   "left out."))
                .add(head_cell("Signals", nullptr, "Why it may be serious (green) or not (red)"))
                .add(head_cell("Score", "num", "Green signals minus red ones"))
                .add(head_cell(""))))
        .add(webui::el("tbody").add(std::move(rows)));
}

}  // namespace

// The returned pointers point into `listings`, so they are valid only while that vector lives
// unchanged. The panel uses them within the same render.
std::vector<const scan::NewListing*> visible_listings(const std::vector<scan::NewListing>& listings,
                                                      std::int32_t score_floor, bool sort_by_edge) {
    std::vector<const scan::NewListing*> kept;
    kept.reserve(listings.size());
    for (const auto& l : listings) {
        // With `no_score_floor` (the smallest int32), every score passes.
        if (l.score >= score_floor) kept.push_back(&l);
    }
    if (sort_by_edge && kept.size() >= 2) {
        struct Key {
            bool open;
            double net;
        };
        // A listing without an edge gets {not open, minus infinity}, which places it after every
        // closed edge with a finite net. Ties keep their snapshot order because the sort is
        // stable.
        auto key = [](const scan::NewListing* l) {
            if (!l->edge) return Key{false, -std::numeric_limits<double>::infinity()};
            return Key{l->edge->is_open(), l->edge->net_bps};
        };
        std::stable_sort(kept.begin(), kept.end(), [&](const scan::NewListing* a, const scan::NewListing* b) {
            const Key ka = key(a);
            const Key kb = key(b);
            if (ka.open != kb.open) return ka.open;
            // `std::strong_order` gives a total order even for NaN nets, which the sort's
            // comparator needs. For example, open nets 50 and 80 sort as 80, 50, then a closed 20,
            // then the listings without an edge.
            return std::strong_order(ka.net, kb.net) > 0;
        });
    }
    return kept;
}

webui::Node ListingRow(const ListingRowProps& p) {
    const scan::NewListing& l = p.listing;
    // Empty means the button reads "Copy", true means "Copied", false means "Failed".
    const auto copy_state = webui::use_signal(std::optional<bool>());
    const auto scope = webui::use_scope();

    // The summary line is captured at render, and the click copies that text. A failed write is
    // logged and also shown as "Failed".
    auto copy = [copy_state, scope, line = l.summary_line()]() mutable {
        const base::Status written = webui::write_clipboard(line);
        if (!written) base::log::warn(log_target, "copy failed: {}", written.error().to_string());
        copy_state.set(written.has_value());
        // One reset per click, none cancelled: the label returns 1.5 s after the first of quick clicks. The task
        // belongs to the row, so a row that leaves first takes its pending reset with it.
        scope.spawn([copy_state]() -> webui::Task<> {
            co_await webui::sleep(copy_label_time);
            copy_state.set(std::nullopt);
        });
    };
    const std::optional<bool> copied = copy_state.get();
    const char* copy_label = !copied ? "Copy" : *copied ? "Copied" : "Failed";

    // The callback is copied out of the props so the Watch click lambda owns its own copy.
    auto on_watch = p.on_watch;
    std::vector<webui::Node> chips;
    chips.reserve(l.venues.size());
    for (const auto& q : l.venues) chips.push_back(exchange_chip(q));
    std::vector<webui::Node> signals;
    signals.reserve(l.signals.size());
    for (const auto& s : l.signals) {
        signals.push_back(webui::el("span").cls(s.good ? "chip good" : "chip bad").text(s.text));
    }

    // A fresh listing gets the "row early" class and a "new" badge next to its symbol.
    return webui::el("tr").cls(l.fresh ? "row early" : "row")
        .add(webui::el("td")
                 .add(webui::el("strong").text(l.base))
                 .add(l.fresh ? webui::Node(webui::el("span").cls("badge new").title("Appeared since the app started")
                                                .text("new"))
                              : webui::empty())
                 .add(name_line(l.name)))
        .add(webui::el("td").cls("nowrap").title(l.date).text(l.when))
        .add(webui::el("td").add(std::move(chips)))
        .add(webui::el("td").cls("num").text(scan::fmt_usd(l.volume)))
        .add(change_cell(l.change_pct))
        .add(webui::el("td").cls("num").text(l.mcap ? scan::fmt_usd(*l.mcap) : std::string(dash)))
        .add(spread_cell(l.spread_bps))
        .add(edge_cell(l.edge))
        .add(webui::el("td").add(std::move(signals)))
        .add(webui::el("td").cls(l.score > 0 ? "num pos strong" : "num muted").text(base::format_int(l.score)))
        .add(webui::el("td").cls("nowrap")
                 .add(webui::el("button").cls("btn small-btn").title("Copy this line as text")
                          .on_click(std::move(copy)).text(copy_label))
                 .add(webui::el("button").cls("btn small-btn").flag("disabled", p.watched)
                          .title(p.watched ? concat({l.base, " is already in the watchlist"})
                                           : concat({"Add ", l.base, " to the watchlist to follow its spread"}))
                          .on_click([on_watch, base = l.base] { on_watch(base); })
                          .text(p.watched ? "Watching" : "Watch")));
}

// The panel returns a fragment: a header with the scan window and interval, the card with status,
// chips, failed sources and the table, and the scanner's event log titled "Detections".
webui::Node NewListingsPanel(const NewListingsPanelProps& p) {
    const scan::ScanSnapshot& snap = p.scan_snapshot;
    const auto commands = webui::use_context<MarketSender>();
    const auto tab = webui::use_context<webui::Signal<Tab>>();
    const auto score_floor = webui::use_signal(no_score_floor);
    const auto sort_by_edge = webui::use_signal(false);
    // Watch does nothing while an add is pending: from a click until the render after it has gone to the page (the
    // clicks of a double click reach the program before that), and then while the market actor adds a symbol. The
    // actor would only refuse a second add, in red.
    const auto watch_sent = webui::use_signal(false);
    // Clears the flag once a render in which it was set has run its effects. The check avoids
    // writing a value that is already false.
    webui::use_effect([watch_sent] {
        if (watch_sent.get()) watch_sent.set(false);
    });
    const auto on_watch = webui::use_callback<std::string>(
        [commands, tab, watch_sent, adding = p.adding.has_value()](std::string symbol) {
            if (adding || watch_sent.peek()) return;
            watch_sent.set(true);
            // The tab switches to the market view whether or not the queue took the command. A
            // refused send is logged under "watch dropped".
            send_now(commands, model::MarketCmd{model::MarketCmd::Add{std::move(symbol)}}, log_target,
                     "watch dropped");
            tab.set(Tab::MarketView);
        });

    const auto visible = visible_listings(snap.listings, score_floor.get(), sort_by_edge.get());

    // The status line has three cases in order. An in-progress scan shows its progress text. A
    // finished scan shows its time and the snapshot's total count, not the filtered one. Before
    // any scan, it shows "Starting…".
    std::string status;
    if (snap.progress) {
        status = *snap.progress;
    } else if (snap.updated) {
        status = concat({"Last scan ", *snap.updated, " \u00b7 ", base::format_uint(snap.listings.size()), " tokens"});
    } else {
        status = "Starting\u2026";
    }

    webui::El card = webui::el("div");
    card.cls("card").add(webui::el("div").cls("scan-bar")
                             .add(webui::el("span").cls("muted small").text(std::move(status)))
                             .add(webui::el("div").cls("filters")
                                      .add(chip("By score", false, sort_by_edge))
                                      .add(chip("By edge", true, sort_by_edge))
                                      .add(webui::el("span").cls("filter-gap"))
                                      .add(chip("All", no_score_floor, score_floor))
                                      .add(chip("Score 2+", std::int32_t{2}, score_floor))
                                      .add(chip("Score 4+", std::int32_t{4}, score_floor))));
    // A failed source keeps its earlier data in the table, so its line only reports the failure.
    for (const auto& source : snap.failed) {
        card.add(webui::el("p").cls("error small").text(concat({source, " (showing its previous data)"})));
    }
    if (visible.empty()) {
        // Before the first scan completes, no empty-table message is shown; the status line
        // already says the scan is starting.
        if (snap.updated) card.add(webui::el("p").cls("muted").text("Nothing matches."));
    } else {
        std::vector<webui::Node> rows;
        rows.reserve(visible.size());
        for (const auto* l : visible) {
            // A listing counts as watched only if its base symbol exactly matches an entry in the
            // watchlist.
            const bool watched = std::find(p.watched.begin(), p.watched.end(), l->base) != p.watched.end();
            // Keying by base symbol keeps each row's copy state with its token when the chips
            // re-order or filter the rows.
            rows.push_back(webui::component(ListingRow, ListingRowProps{*l, watched, on_watch}).key(l->base));
        }
        card.add(listings_table(std::move(rows)));
    }

    return webui::fragment({
        webui::el("header").cls("top")
            .add(webui::el("h1").text("New listings"))
            .add(webui::el("span").cls("muted")
                     .text(concat({"On Gate or MEXC in the last ", base::format_int(scan::assess::window_days),
                                " days or scheduled, not on Binance spot. Scanned every ",
                                base::format_int(scan_minutes()), " min."}))),
        std::move(card),
        webui::component(event_log::EventLog, event_log::EventLogProps{"Detections", snap.events}),
    });
}

}  // namespace veltrano::components::scanner
