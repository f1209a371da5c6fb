#pragma once
// What the window's panels share: the body's tab, the two figure texts most cards use, and the one way a panel hands
// a command to the engine side.
//
// Panels find their collaborators in the shared context by type: `base::async::QueueSender<model::MarketCmd>` and
// `base::async::QueueSender<trade::TradeCmd>` (given at launch) and `webui::Signal<Tab>` (provided by the root).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/queue.hpp"
#include "base/log.hpp"

namespace veltrano::components {

// Which view the main area shows.
enum class Tab { MarketView, ListingsView };

// What the window shows in place of an absent figure (U+2013, never a hyphen).
inline constexpr std::string_view dash = "\u2013";

// The window's price text: about six significant digits, 2 to 10 decimals by magnitude, "–" when absent. Infinities,
// NaN and huge values still give a text.
std::string fmt_price(std::optional<double> price);

// The texts one after another, in one allocation.
std::string concat(std::initializer_list<std::string_view> texts);

// A signed basis-point figure with its percent equivalent: "+12.30 bps (+0.1230 %)"; "–" when absent.
std::string fmt_bps_pct(std::optional<double> bps);

// Puts `cmd` on a bounded command queue without waiting. A full or closed queue drops it with the warning
// "{dropped}: no available capacity" / "{dropped}: channel closed" under `target`; nothing is retried, so the
// caller's next steps run either way. Answers whether the command was queued.
template <class Cmd>
bool send_now(const base::async::QueueSender<Cmd>& queue, Cmd cmd, std::string_view target, std::string_view dropped) {
    switch (queue.try_send(std::move(cmd))) {
        case base::async::TrySend::sent: return true;
        case base::async::TrySend::full: base::log::warn(target, "{}: no available capacity", dropped); return false;
        case base::async::TrySend::closed: base::log::warn(target, "{}: channel closed", dropped); return false;
    }
    return false;
}

}  // namespace veltrano::components
