#pragma once
// The sidebar: one row per followed asset with its consensus price, best gross edge, venue coverage and Gate status,
// and the form that adds an asset. It owns no market data: it shows its props and sends `MarketCmd`s (Add, Remove,
// Select) on the market-command queue from the shared context; the market actor's answer arrives with a later
// snapshot. Reads the contexts `QueueSender<model::MarketCmd>` and `webui::Signal<Tab>`.

#include <optional>
#include <string>
#include <vector>

#include "veltrano-core/src/model.hpp"
#include "webui/callback.hpp"
#include "webui/node.hpp"

namespace veltrano::components::watchlist {

inline constexpr std::string_view log_target = "veltrano::components::watchlist";

struct WatchlistProps {
    std::vector<veltrano_core::model::AssetSummary> assets;  // watchlist order
    std::optional<std::string> selected;
    std::optional<std::string> adding;  // the symbol whose token lookup runs
    std::optional<std::string> notice;  // the market actor's last message
    friend bool operator==(const WatchlistProps&, const WatchlistProps&) = default;
};

struct WatchItemProps {
    veltrano_core::model::AssetSummary asset;
    bool active = false;
    webui::Callback<std::string> on_select;
    webui::Callback<std::string> on_remove;
    friend bool operator==(const WatchItemProps&, const WatchItemProps&) = default;
};

webui::Node Watchlist(const WatchlistProps& props);
webui::Node WatchItem(const WatchItemProps& props);

// The row's edge text and class: "+12.3 bps (+0.123 %)" with "edge pos", or "–" with "edge muted" when absent.
struct EdgeText {
    std::string text;
    std::string cls;
};
EdgeText edge_text(std::optional<double> best_gross_bps);

}  // namespace veltrano::components::watchlist
