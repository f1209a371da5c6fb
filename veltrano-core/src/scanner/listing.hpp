#pragma once
// The records of an assessed listing: where it trades, its best cross-exchange route and the remarks that make its
// score. Plain values: copies are deep, equality compares every field (doubles numerically, so NaN never equals).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano_core::scanner {

// The four exchanges a listing can trade on, in the order a listing's venues are shown.
enum class Exchange : std::uint8_t { Gate = 0, Mexc = 1, Bybit = 2, Okx = 3 };

// Display name used in every text ("Gate", "MEXC", "Bybit", "OKX").
std::string_view name(Exchange exchange);
// Taker fee of one side of a trade, in basis points.
double taker_fee_bps(Exchange exchange);

// One exchange on which a listing trades.
struct VenueQuote {
    Exchange exchange = Exchange::Gate;
    std::optional<double> volume;      // 24 h quote volume in USDT
    std::optional<double> spread_bps;  // only when bid > 0 and ask >= bid
    friend bool operator==(const VenueQuote&, const VenueQuote&) = default;
};

// The best buy-here, sell-there route of a listing after taker fees.
struct Edge {
    Exchange buy = Exchange::Gate;   // bought at its ask
    Exchange sell = Exchange::Gate;  // sold at its bid
    double gross_bps = 0;
    double net_bps = 0;
    std::optional<std::string> note;  // why the route cannot be run now

    // "Gate → MEXC".
    std::string route() const;
    // No note, net at least 30 bps and gross below 2000 bps (a larger gross is suspect: likely another token).
    bool is_open() const;

    friend bool operator==(const Edge&, const Edge&) = default;
};

// One remark about a listing; `good` when it raised the score.
struct Signal {
    bool good = false;
    std::string text;
    friend bool operator==(const Signal&, const Signal&) = default;
};

struct NewListing {
    std::string base;
    std::string name;
    std::int64_t listed = 0;  // unix seconds, may lie in the future
    std::string when;         // "3 d ago", "in 2 h"
    std::string date;         // "05 Mar 14:30" local, empty when not representable
    std::vector<VenueQuote> venues;
    double volume = 0;
    std::optional<double> change_pct;
    std::optional<double> spread_bps;
    std::optional<Edge> edge;
    std::optional<double> mcap;
    std::optional<std::uint64_t> holders;
    bool on_futures = false;
    bool on_alpha = false;
    std::vector<Signal> signals;
    std::int32_t score = 0;
    bool fresh = false;

    // The one-line text the Copy button puts on the clipboard.
    std::string summary_line() const;

    friend bool operator==(const NewListing&, const NewListing&) = default;
};

// Number and time texts shared by the scanner's remarks, its event lines and the listings panel.
std::string fmt_usd(double dollars);
std::string fmt_bps(double bps);
std::string fmt_pct(double bps);
std::string fmt_spread(double bps);
std::string fmt_edge(double bps);
// Relative time of `t` seen from `now` (unix seconds): "3 d ago", "in 2 h", "1 min ago".
std::string age(std::int64_t t, std::int64_t now);

}  // namespace veltrano_core::scanner
