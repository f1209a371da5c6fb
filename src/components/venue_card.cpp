/*
 * Builds one venue's card from its `VenueView` alone: `status_of` turns the listing flag and
 * connection state into the status text and dot class, then `VenueCard` formats each figure, using
 * a dash for a missing value and "n/a (polled)" where the polled Jupiter source has no such
 * figure. A not-listed flag outranks the connection state everywhere on the card.
 */
#include "src/components/venue_card.hpp"

#include <cmath>
#include <string>

#include "base/numbers.hpp"
#include "src/components/components.hpp"

namespace veltrano::components::venue_card {

namespace model = veltrano_core::model;

namespace {

struct Status {
    const char* text;
    const char* cls;
};

// The listing check comes first, so an unlisted venue reads "not listed" (or "no Solana token" for
// Jupiter) whatever its connection state. A connected but stale venue is shown as "late" with the
// warning class.
Status status_of(const model::VenueView& v) {
    if (v.not_listed) return {v.venue == model::Venue::Jupiter ? "no Solana token" : "not listed", "bad"};
    switch (v.connection) {
        case model::ConnState::Connecting: return {"connecting", "warn"};
        case model::ConnState::Connected: return v.stale ? Status{"late", "warn"} : Status{"live", "ok"};
        case model::ConnState::Disconnected: return {"disconnected", "bad"};
    }
    // Reached only for a connection value outside the three cases above; it is shown as
    // disconnected.
    return {"disconnected", "bad"};
}

std::string ms_text(double ms, bool show_plus) { return base::format_fixed(ms, 0, show_plus) + " ms"; }

webui::Node stat(const char* term, std::string value) {
    return webui::fragment({webui::el("dt").text(term), webui::el("dd").text(std::move(value))});
}

}  // namespace

webui::Node VenueCard(const VenueCardProps& p) {
    const model::VenueView& v = p.view;
    const bool polled = v.venue == model::Venue::Jupiter;
    const Status status = status_of(v);
    // Unlisted wins over stale, so a venue that is both gets only the unlisted class.
    const char* card_class = v.not_listed ? "card venue unlisted" : v.stale ? "card venue stale" : "card venue";

    // The spread is shown by magnitude, so a crossed book with a negative spread still reads as a
    // positive figure.
    std::string spread = v.spread_bps ? fmt_bps_pct(std::fabs(*v.spread_bps)) : std::string(dash);
    std::string age = v.age_ms ? base::format_uint(*v.age_ms) + " ms" : std::string(dash);
    // For Jupiter the lag is always "n/a (polled)", even when `lag_ms` holds a value; other venues
    // show it with a sign.
    std::string lag = polled ? std::string("n/a (polled)") : v.lag_ms ? ms_text(*v.lag_ms, true) : std::string(dash);
    // A measured network delay is shown even for Jupiter; only when it is absent does the polled
    // case pick "n/a (polled)" over "no timestamp".
    std::string network = v.network_ms ? ms_text(*v.network_ms, false)
                          : polled     ? std::string("n/a (polled)")
                                       : std::string("no timestamp");
    // For example, a fee of 10 bps reads "10 bps (0.10 %)", since 10 / 100 is printed with two
    // decimals.
    std::string fee = base::format_fixed(v.taker_fee_bps, 0) + " bps (" +
                      base::format_fixed(v.taker_fee_bps / 100, 2) + " %)";
    // The deviation is highlighted from 2 bps either way: -2.5 gets the class, 1.9 does not, and
    // an absent value never does.
    const bool far = v.vs_median_bps && std::fabs(*v.vs_median_bps) >= 2.0;

    // Stays an empty node unless a poll interval is set; for example, 1500 ms reads "refreshed
    // every 1.5 s".
    webui::Node note;
    if (v.poll_ms) {
        note = webui::el("p").cls("muted small note")
                   .text("Executable quote for $100 of USDT, refreshed every " +
                         base::format_fixed(static_cast<double>(*v.poll_ms) / 1000.0, 1) + " s");
    }

    return webui::el("div").cls(card_class)
        .add(webui::el("div").cls("venue-head")
                 .add(webui::el("h2").text(std::string(model::display_name(v.venue))))
                 .add(webui::el("span").cls("status")
                          .add(webui::el("span").cls(std::string("dot ") + status.cls))
                          .text(status.text)))
        .add(webui::el("div").cls("book")
                 .add(webui::el("div").cls("side")
                          .add(webui::el("span").cls("label").text("Bid"))
                          .add(webui::el("span").cls("px bid").text(fmt_price(v.bid))))
                 .add(webui::el("div").cls("side")
                          .add(webui::el("span").cls("label").text("Ask"))
                          .add(webui::el("span").cls("px ask").text(fmt_price(v.ask)))))
        .add(webui::el("dl").cls("stats")
                 .add(stat("Spread", std::move(spread)))
                 .add(stat("Last quote", std::move(age)))
                 .add(stat("Rate", base::format_uint(v.quotes_per_sec) + "/s"))
                 .add(webui::el("dt").text("vs median"))
                 .add(webui::el("dd").cls(far ? "dev-far" : "").text(fmt_bps_pct(v.vs_median_bps)))
                 .add(stat("Lag", std::move(lag)))
                 .add(webui::el("dt").title("Local receive time minus the exchange's timestamp").text("Network"))
                 .add(webui::el("dd").text(std::move(network)))
                 .add(stat("Taker fee", std::move(fee))))
        .add(std::move(note));
}

}  // namespace veltrano::components::venue_card
