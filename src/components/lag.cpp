/*
 * Draws the "Who is late" card. lag_order keeps the venues with a measured lag, latest first;
 * lag_scale takes the largest lag magnitude, at least 1 ms, as the bars' common scale; LagRow
 * draws one venue's bar from the centre line; LagPanel adds a headline naming the first venue, a
 * legend, a footnote and, when pair figures exist, a collapsible table of pair_row rows.
 */
#include "src/components/lag.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string>

#include "base/numbers.hpp"
#include "src/components/components.hpp"

namespace veltrano::components::lag {

namespace model = veltrano_core::model;

// Venues without lag_ms are dropped; the result points into venues, so that vector must outlive
// it.
std::vector<const model::VenueView*> lag_order(const std::vector<model::VenueView>& venues) {
    std::vector<const model::VenueView*> kept;
    for (const auto& v : venues) {
        if (v.lag_ms) kept.push_back(&v);
    }
    if (kept.size() >= 2) {
        // std::strong_order gives a total order over doubles, NaN included, so the comparator
        // stays consistent; "> 0" sorts largest lag first, and the stable sort keeps input order
        // among equal lags. Every kept entry has a lag, so value_or is only a fallback.
        std::stable_sort(kept.begin(), kept.end(), [](const model::VenueView* a, const model::VenueView* b) {
            return std::strong_order(a->lag_ms.value_or(0.0), b->lag_ms.value_or(0.0)) > 0;
        });
    }
    return kept;
}

// Starting at 1.0 means an empty or all-zero list gives a scale of 1, and lags under 1 ms are
// never divided by less than 1; e.g. lags 40 and −120 give 120.
double lag_scale(const std::vector<const model::VenueView*>& ordered) {
    double scale = 1.0;
    for (const auto* v : ordered) {
        const double magnitude = std::fabs(v->lag_ms.value_or(0.0));
        if (magnitude > scale) scale = magnitude;  // false for NaN
    }
    return scale;
}

// The row key joins leader and follower names with a hyphen; a pair without reliable figures gets
// the "unreliable" class.
webui::Node pair_row(const model::PairLag& pair) {
    std::string key(model::display_name(pair.leader));
    key += '-';
    key += model::display_name(pair.follower);
    return webui::el("tr").key(std::move(key)).cls(pair.reliable ? "" : "unreliable")
        .add(webui::el("td").text(std::string(model::display_name(pair.leader))))
        .add(webui::el("td").cls("muted").text("follows"))
        .add(webui::el("td").text(std::string(model::display_name(pair.follower))))
        .add(webui::el("td").cls("num").text(concat({"+", base::format_fixed(pair.median_delay_ms, 0), " ms"})))
        .add(webui::el("td").cls("num muted").text(concat({"n=", base::format_uint(pair.moves_matched)})));
}

webui::Node LagRow(const LagRowProps& p) {
    const double lag = p.view.lag_ms.value_or(0.0);
    // With the scale from lag_scale over the same venues the ratio lies in −1..1, so a bar spans
    // at most half the track.
    const double ratio = lag / p.scale;
    // A positive lag draws rightward from the middle, zero or negative leftward; e.g. lag 60 with
    // scale 120 gives "left: 50%; width: 25.0%", lag −120 gives "right: 50%; width: 50.0%".
    const bool late = lag > 0;
    std::string style = late ? "left: 50%; width: " : "right: 50%; width: ";
    // + 0.0 turns the negative zero of a zero lag into a plain zero width.
    style += base::format_fixed((late ? ratio * 50 : ratio * -50) + 0.0, 1);
    style += '%';
    return webui::el("div").cls("lag-row")
        .add(webui::el("span").cls("lag-name").text(std::string(model::display_name(p.view.venue))))
        .add(webui::el("div").cls("lag-track")
                 .add(webui::el("div").cls(late ? "lag-bar late" : "lag-bar early").attr("style", std::move(style))))
        .add(webui::el("span").cls("num").text(base::format_fixed(lag, 0, true) + " ms"))
        .add(webui::el("span").cls("num muted")
                 .text(p.view.network_ms ? base::format_fixed(*p.view.network_ms, 0) + " ms" : std::string(dash)));
}

webui::Node LagPanel(const LagPanelProps& p) {
    const auto ordered = lag_order(p.venues);
    webui::El card = webui::el("div");
    card.cls("card lag").add(webui::el("h3").text("Who is late"));
    // No venue has a lag yet, so the card shows only the collecting hint.
    if (ordered.empty()) {
        card.add(webui::el("p").cls("muted").text("Collecting price moves\u2026 needs a few moves of 3 bps or more."));
    } else {
        // The first entry has the largest lag, and its lag_ms is present because lag_order keeps
        // only venues that have one.
        const auto& first = *ordered.front();
        const double scale = lag_scale(ordered);
        card.add(webui::el("p").cls("lag-headline")
                     .add(webui::el("strong").text(std::string(model::display_name(first.venue))))
                     .text(" trails the others by ~")
                     .add(webui::el("strong").text(base::format_fixed(*first.lag_ms, 0) + " ms"))
                     .text(" on average"));
        card.add(webui::el("div").cls("lag-row lag-legend muted small")
                     .add(webui::el("span"))
                     .add(webui::el("span").text("\u2190 leads \u00b7 follows \u2192"))
                     .add(webui::el("span").cls("num").text("lag"))
                     .add(webui::el("span").cls("num").title("Median time for a message to reach this machine")
                              .text("network")));
        // Each row is keyed by venue name so it follows its venue when the order changes.
        for (const auto* v : ordered) {
            card.add(webui::component(LagRow, LagRowProps{*v, scale}).key(std::string(model::display_name(v->venue))));
        }
        card.add(webui::el("p").cls("muted small")
                     .text(base::format_uint(p.moves_measured) +
                           " matched moves \u00b7 network = local receive time \u2212 exchange timestamp, "
                           "including clock skew. A lag that mirrors the network gap is distance, not the exchange."));
    }
    // The pair table appears only when there are pair figures; its summary counts the reliable
    // ones, e.g. "Per pair (2 of 5 with enough moves)".
    if (!p.lead_lag.empty()) {
        const auto reliable = std::count_if(p.lead_lag.begin(), p.lead_lag.end(),
                                            [](const model::PairLag& pair) { return pair.reliable; });
        std::vector<webui::Node> rows;
        rows.reserve(p.lead_lag.size());
        for (const auto& pair : p.lead_lag) rows.push_back(pair_row(pair));
        card.add(webui::el("details").cls("pairs")
                     .add(webui::el("summary").cls("muted small")
                              .text(concat({"Per pair (", base::format_int(reliable), " of ",
                                           base::format_uint(p.lead_lag.size()), " with enough moves)"})))
                     .add(webui::el("table").add(std::move(rows))));
    }
    return card;
}

}  // namespace veltrano::components::lag
