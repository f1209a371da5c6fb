#pragma once
// The "New listings" tab: the listing scanner's latest snapshot as a table with sort and score chips, one line per
// failed source and the scanner's event log. A row can be copied as one line of text or followed (Watch sends
// `MarketCmd::Add` and switches to the market view). Reads the contexts `QueueSender<model::MarketCmd>` and
// `webui::Signal<Tab>`. The root mounts the panel only while the tab is shown, so the chips start over each time.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrano-core/src/scanner/scanner.hpp"
#include "webui/callback.hpp"
#include "webui/node.hpp"

namespace veltrano::components::scanner {

inline constexpr std::string_view log_target = "veltrano::components::scanner";

// "All": no minimum score.
inline constexpr std::int32_t no_score_floor = std::numeric_limits<std::int32_t>::min();

struct NewListingsPanelProps {
    veltrano_core::scanner::ScanSnapshot scan_snapshot;
    std::vector<std::string> watched;  // the followed symbols, in watchlist order
    std::optional<std::string> adding;  // the symbol the market actor is adding (its token lookup runs)
    friend bool operator==(const NewListingsPanelProps&, const NewListingsPanelProps&) = default;
};

struct ListingRowProps {
    veltrano_core::scanner::NewListing listing;
    bool watched = false;
    webui::Callback<std::string> on_watch;
    friend bool operator==(const ListingRowProps&, const ListingRowProps&) = default;
};

webui::Node NewListingsPanel(const NewListingsPanelProps& props);
webui::Node ListingRow(const ListingRowProps& props);

// The listings shown: those scoring at least `score_floor`, in the snapshot's order, or with `sort_by_edge` stably
// re-ordered: open edges first, then every other edge, then listings without one; within each, net descending.
std::vector<const veltrano_core::scanner::NewListing*> visible_listings(
    const std::vector<veltrano_core::scanner::NewListing>& listings, std::int32_t score_floor, bool sort_by_edge);

}  // namespace veltrano::components::scanner
