#pragma once
// The window's root component: the user interface's copies of what the engine publishes (refreshed by the 100 ms
// poll), the tab and the assistant window's flag as shared context, the kit's chrome, and the body: the watchlist,
// the assistant window and either the selected asset's market view or the new-listings view.
//
// Looks up the three receivers the launch provides (`WatchReceiver` of `MarketSnapshot`, `TradeState` and
// `ScanSnapshot`); the panels below find the two command senders themselves.

#include <optional>
#include <string>

#include "veltrano-core/src/model.hpp"
#include "webui/node.hpp"

namespace veltrano {

// The muted line under the heading about the selected asset's Solana token, none when the symbol is not followed.
std::optional<std::string> jupiter_line(const veltrano_core::model::MarketSnapshot& snapshot,
                                        const std::string& selected);

webui::Node App();

}  // namespace veltrano
