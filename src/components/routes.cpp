/*
 * Builds the "Best cross-venue edges" card from the props alone. RoutesPanel adds a heading and a
 * fixed note on bps, a waiting line when fewer than two routes exist, up to `shown_routes` rows in
 * the props' order, and a count of the rest; `route_row` formats each row's venues and its three
 * edges.
 */
#include "src/components/routes.hpp"

#include <algorithm>
#include <string>

#include "base/numbers.hpp"
#include "src/components/components.hpp"

namespace veltrano::components::routes {

namespace model = veltrano_core::model;

namespace {

// Route rows carry no key: they are matched by position, since the order changes with every edge.
webui::Node route_row(const model::Route& r) {
    std::string name = "Buy ";
    name += model::display_name(r.buy);
    name += " \u2192 sell ";
    name += model::display_name(r.sell);
    // The gross edge is green only above zero, and the net edge is red whenever it is not above
    // zero, so a net of exactly 0 shows as red. The best-seen edge has no colour.
    return webui::el("div").cls("route")
        .add(webui::el("span").cls("route-name").text(std::move(name)))
        .add(webui::el("span").cls(r.gross_bps > 0 ? "num pos" : "num").text(fmt_bps_pct(r.gross_bps) + " gross"))
        .add(webui::el("span").cls(r.net_bps > 0 ? "num pos strong" : "num neg").text(fmt_bps_pct(r.net_bps) + " net"))
        .add(webui::el("span").cls("num muted").text(concat({"best ", fmt_bps_pct(r.best_gross_bps)})));
}

}  // namespace

webui::Node RoutesPanel(const RoutesPanelProps& p) {
    webui::El card = webui::el("div");
    card.cls("card routes")
        .add(webui::el("h3").text("Best cross-venue edges"))
        .add(webui::el("p").cls("muted small")
                 .text("In bps of the mid price: 1 bp = 0.01 %, about $0.012 per SOL at $120."));
    // The message does not replace the rows: with a single route the card shows both the message
    // and that one row.
    if (p.routes.size() < 2) {
        card.add(webui::el("p").cls("muted").text("Waiting for fresh quotes from at least two venues\u2026"));
    }
    // For example, 8 routes give 5 rows here and then the line "3 more routes below zero edge or
    // smaller".
    const std::size_t shown = std::min(p.routes.size(), shown_routes);
    for (std::size_t i = 0; i < shown; ++i) card.add(route_row(p.routes[i]));
    if (p.routes.size() > shown_routes) {
        card.add(webui::el("p").cls("muted small")
                     .text(base::format_uint(p.routes.size() - shown_routes) +
                           " more routes below zero edge or smaller"));
    }
    return card;
}

}  // namespace veltrano::components::routes
