#pragma once
// The assistant-connection window of this app: the kit's window with the app's own two texts, shown while the root's
// `McpOpen` flag is set (the header's MCP button sets it, closing the window clears it).

#include <string_view>

#include "webui/node.hpp"
#include "webui/signal.hpp"

namespace veltrano::components::mcp {

// Shared context provided by the root: whether the assistant-connection window is open.
struct McpOpen {
    webui::Signal<bool> open{false};
    friend bool operator==(const McpOpen&, const McpOpen&) = default;
};

inline constexpr std::string_view intro =
    "Ask Claude about the market: where the widest edges are right now, which venue lags, what Gate and MEXC just "
    "listed that Binance doesn't have. It can add and remove assets in your watchlist too, and this window follows. "
    "Trading stays here, in the app.";
inline constexpr std::string_view try_it =
    "\u201cWhere is SOL cheapest to buy right now, after fees?\u201d, or \u201cWhat did Gate list this week that "
    "looks serious?\u201d";

webui::Node McpWindow();

}  // namespace veltrano::components::mcp
