#pragma once
// The SOL/USDT trade card of the market view: the hot wallet, limits and access, the size field with Sell and Buy,
// the switch between dry run and live mode with its confirmation step, the executor's notices and the table of swap
// attempts. It trades nothing itself: it renders the executor's `TradeState` and sends `TradeCmd`s on the
// trade-command queue from the shared context (`QueueSender<trade::TradeCmd>`); the swap it waits for is the root's
// `SwapInFlight`, also from the shared context.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veltrano-core/src/trade/types.hpp"
#include "webui/node.hpp"
#include "webui/signal.hpp"

namespace veltrano::components::trade {

inline constexpr std::string_view log_target = "veltrano::components::trade";
inline constexpr std::string_view size_hint = "Enter a size in SOL, e.g. 0.1";
inline constexpr std::string_view explorer_tx_base = "https://solscan.io/tx/";

// A swap handed to the executor, known by the newest record id at that moment (unset: none).
using SentSwap = std::optional<std::optional<std::uint64_t>>;

// The last swap the panel sent, which Sell and Buy wait for until a trade state shows it. The root keeps it and gives
// it to the panel as shared context: the panel is drawn anew whenever SOL or the market tab is selected again, and a
// swap sent before must still be waited for.
struct SwapInFlight {
    webui::Signal<SentSwap> sent{SentSwap()};
    friend bool operator==(const SwapInFlight&, const SwapInFlight&) = default;
};

struct TradePanelProps {
    veltrano_core::trade::TradeState state;
    friend bool operator==(const TradePanelProps&, const TradePanelProps&) = default;
};

struct TradeRowProps {
    veltrano_core::trade::TradeRecord record;
    friend bool operator==(const TradeRowProps&, const TradeRowProps&) = default;
};

webui::Node TradePanel(const TradePanelProps& props);
webui::Node TradeRow(const TradeRowProps& props);

// A balance with exactly `decimals` digits after the point; "–" when unknown.
std::string fmt_bal(std::optional<double> value, std::size_t decimals);

// The RPC endpoint as the access line shows it: host and port only (no scheme, credentials, path or query).
std::string rpc_host(std::string_view rpc_url);

// A signature's link text: the first and last four characters around "…", whole when 12 characters or fewer.
std::string short_signature(std::string_view signature);

// Opens the explorer's page of a transaction, for a signature that is base58 of 64 bytes only; anything else opens
// nothing. Failures of the opener are not reported.
void open_tx_page(const std::string& signature);

// A size field's text as a swap size in SOL: a finite number above 0 (plain decimal or exponent form, blanks
// around it allowed); nullopt otherwise.
std::optional<double> parse_size(std::string_view text);

}  // namespace veltrano::components::trade
