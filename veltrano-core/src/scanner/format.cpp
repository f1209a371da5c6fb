// Texts of listings: money, basis points, percentages, relative times, routes and the one-line summary.

#include <cmath>
#include <initializer_list>
#include <limits>

#include "base/numbers.hpp"
#include "veltrano-core/src/scanner/listing.hpp"

namespace veltrano_core::scanner {

namespace {

// Joins pieces into one text. (g++ 12 warns falsely about `"literal" + std::string` at -O2.)
std::string concat(std::initializer_list<std::string_view> pieces) {
    // Sums the piece sizes first, so one reserve holds the whole result.
    std::size_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (const auto piece : pieces) out += piece;
    return out;
}

}  // namespace

// A value outside the four enumerators falls through the switch and gets "?".
std::string_view name(Exchange exchange) {
    switch (exchange) {
        case Exchange::Gate: return "Gate";
        case Exchange::Mexc: return "MEXC";
        case Exchange::Bybit: return "Bybit";
        case Exchange::Okx: return "OKX";
    }
    return "?";
}

// MEXC costs 5 bps and every other exchange 10. best_edge subtracts one fee for each side of a
// route.
double taker_fee_bps(Exchange exchange) { return exchange == Exchange::Mexc ? 5.0 : 10.0; }

std::string Edge::route() const {
    std::string out(name(buy));
    out += " \u2192 ";
    out += name(sell);
    return out;
}

// An edge counts as open only with no note, a net of at least 30 bps and a gross below 2000 bps.
bool Edge::is_open() const { return !note && net_bps >= 30 && gross_bps < 2000; }

std::string fmt_usd(double x) {
    // The unit is chosen from the magnitude before rounding, so 999.6 shows as $1000 rather than $1k.
    const double magnitude = std::fabs(x);
    if (magnitude >= 1e9) return concat({"$", base::format_fixed(x / 1e9, 1), "B"});
    if (magnitude >= 1e6) return concat({"$", base::format_fixed(x / 1e6, 1), "M"});
    // Thousands get no decimals. Example: 12,345 gives "$12k", while 999.6 is below 1e3 and gives
    // "$1000".
    if (magnitude >= 1e3) return concat({"$", base::format_fixed(x / 1e3, 0), "k"});
    return concat({"$", base::format_fixed(x, 0)});
}

// Values below 10, negatives included, get one decimal. Example: 4 gives "4.0 bps" and 25 gives
// "25 bps".
std::string fmt_bps(double x) { return concat({base::format_fixed(x, x < 10 ? 1 : 0), " bps"}); }

std::string fmt_pct(double x) { return concat({base::format_fixed(x / 100, x < 10 ? 3 : 2), " %"}); }

std::string fmt_spread(double x) { return concat({fmt_bps(x), " (", fmt_pct(x), ")"}); }

// The sign is always written, and the magnitude goes through fmt_bps. Example: -12 gives "-12 bps"
// and 0 gives "+0.0 bps".
std::string fmt_edge(double x) { return concat({x < 0 ? "-" : "+", fmt_bps(std::fabs(x))}); }

namespace {

std::string amount_text(std::int64_t seconds) {
    // Days are used only from two days up, so 36 hours show as "36 h". Under an hour the minutes
    // have a floor of 1, so 30 seconds show as "1 min".
    if (seconds >= 172'800) return concat({base::format_int(seconds / 86'400), " d"});
    if (seconds >= 3'600) return concat({base::format_int(seconds / 3'600), " h"});
    return concat({base::format_int(std::max<std::int64_t>(seconds / 60, 1)), " min"});
}

}  // namespace

std::string age(std::int64_t t, std::int64_t now) {
    // Saturate rather than overflow: a date at the far end of the range still gives a text.
    std::int64_t d = 0;
    if (__builtin_sub_overflow(now, t, &d)) d = now < t ? std::numeric_limits<std::int64_t>::min()
                                                        : std::numeric_limits<std::int64_t>::max();
    if (d >= 0) return concat({amount_text(d), " ago"});
    // INT64_MIN cannot be negated without overflow, so it maps to the largest positive value.
    const std::int64_t ahead = d == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                             : -d;
    return concat({"in ", amount_text(ahead)});
}

// Joins the pieces with " | ". The final score piece lists good remarks after " + " and bad ones
// after " - ", each as a comma list.
std::string NewListing::summary_line() const {
    std::vector<std::string> pieces;
    pieces.push_back(concat({base, " (", name, ")"}));
    pieces.push_back(concat({"listed ", when, " (", date, ")"}));

    std::string venue_text;
    for (const auto& venue : venues) {
        if (!venue_text.empty()) venue_text += ", ";
        venue_text += scanner::name(venue.exchange);
        if (venue.volume) {
            venue_text += ' ';
            venue_text += fmt_usd(*venue.volume);
        }
    }
    pieces.push_back(std::move(venue_text));
    pieces.push_back(concat({"vol ", fmt_usd(volume)}));
    if (change_pct) pieces.push_back(concat({"24h ", base::format_fixed(*change_pct, 1, true), " %"}));
    if (mcap) pieces.push_back(concat({"mcap ", fmt_usd(*mcap)}));
    if (spread_bps) pieces.push_back(concat({"spread ", fmt_spread(*spread_bps)}));
    if (edge) {
        std::string piece = concat({"edge ", fmt_edge(edge->net_bps), " net ", edge->route()});
        if (edge->note) piece += concat({" (", *edge->note, ")"});
        pieces.push_back(std::move(piece));
    }

    std::string score_piece = concat({"score ", base::format_int(score)});
    // The first pass collects good remarks and the second bad ones. A side with no remarks adds
    // nothing.
    for (const bool good : {true, false}) {
        std::string texts;
        for (const auto& signal : signals) {
            if (signal.good != good) continue;
            if (!texts.empty()) texts += ", ";
            texts += signal.text;
        }
        if (!texts.empty()) score_piece += concat({good ? " + " : " - ", texts});
    }
    pieces.push_back(std::move(score_piece));

    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += " | ";
        out += piece;
    }
    return out;
}

}  // namespace veltrano_core::scanner
