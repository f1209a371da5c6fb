#pragma once
// The window's side of the engine channels: the root component's copies of the three published states and the
// task that refreshes them every 100 ms (every 200 ms where the page is drawn on the processor, see PollPeriod). The
// engine never waits for the window and the window never waits for the engine: a tick takes each channel's lock only
// for one copy.
//
//   auto signals = webui::use_hook([] { return SnapshotSignals{}; });
//   webui::use_task([rx, signals]() { return poll_snapshots(rx, signals); });

#include <chrono>
#include <functional>

#include "base/async/watch.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano-core/src/trade/types.hpp"
#include "webui/signal.hpp"
#include "webui/task.hpp"

namespace veltrano {

inline constexpr auto poll_period = std::chrono::milliseconds(100);
// Where WebKit does not composite the page (no GPU: a VM, a remote desktop, a missing driver), every refresh of a
// moving market repaints nearly the whole view on the processor, in the web process and again in this one, and that
// costs about as much per refresh as everything else the window does in a second. There the prices are refreshed
// five times a second instead of ten.
inline constexpr auto uncomposited_poll_period = std::chrono::milliseconds(200);

// The poll's period, given to the root component as a context value at launch; absent, `poll_period`.
struct PollPeriod {
    std::chrono::milliseconds every = poll_period;
    friend bool operator==(const PollPeriod&, const PollPeriod&) = default;
};

// The period for a page that WebKit composites with OpenGL, or not.
constexpr PollPeriod poll_period_for(bool composited) {
    return {composited ? poll_period : uncomposited_poll_period};
}

// The receiving ends the launch gives the window.
struct SnapshotReceivers {
    base::async::WatchReceiver<veltrano_core::model::MarketSnapshot> market;
    base::async::WatchReceiver<veltrano_core::trade::TradeState> trade;
    base::async::WatchReceiver<veltrano_core::scanner::ScanSnapshot> scan;
};

// What the window renders from. They start at the types' empty values, not at the channels' values: the first tick
// brings those in.
struct SnapshotSignals {
    webui::Signal<veltrano_core::model::MarketSnapshot> market{veltrano_core::model::MarketSnapshot{}};
    webui::Signal<veltrano_core::trade::TradeState> trade{veltrano_core::trade::TradeState{}};
    webui::Signal<veltrano_core::scanner::ScanSnapshot> scan{veltrano_core::scanner::ScanSnapshot{}};
    friend bool operator==(const SnapshotSignals&, const SnapshotSignals&) = default;
};

// One step of the poll; the task runs it on every tick.
class SnapshotPoll {
public:
    SnapshotPoll(SnapshotReceivers receivers, SnapshotSignals signals);

    // The market snapshot and the trade state are stored when they differ from what the window holds (the market
    // actor republishes an unchanged market every 50 ms, and an equal value must not re-render the window). The scan
    // snapshot is stored whenever the scanner has published since the last store, also after the scanner has ended
    // (its last publication is still worth showing).
    void tick();

private:
    SnapshotReceivers receivers_;
    SnapshotSignals signals_;
};

// Ticks at once, then every `period`; ticks missed while the UI thread was busy all run when it is free. Never ends
// by itself: it goes with the component that owns it. `after_tick`, when given, runs after every tick (tests count
// the ticks with it).
webui::Task<> poll_snapshots(SnapshotReceivers receivers, SnapshotSignals signals, PollPeriod period = {},
                             std::function<void()> after_tick = {});

}  // namespace veltrano
