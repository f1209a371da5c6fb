#include "src/main/poll.hpp"

#include <utility>

namespace veltrano {

namespace {

// Stores the channel's newest value when it differs from the signal's; a value holding a NaN never equals itself,
// so it is stored every time.
template <class T>
void store_when_different(const base::async::WatchReceiver<T>& receiver, const webui::Signal<T>& signal) {
    T newest = receiver.borrow();
    if (!(newest == signal.peek())) signal.set(std::move(newest));
}

}  // namespace

SnapshotPoll::SnapshotPoll(SnapshotReceivers receivers, SnapshotSignals signals)
    : receivers_(std::move(receivers)), signals_(std::move(signals)) {}

void SnapshotPoll::tick() {
    store_when_different(receivers_.market, signals_.market);
    store_when_different(receivers_.trade, signals_.trade);
    // Taking the value and marking its version seen happen under one lock, so a publication between the two can
    // never be marked seen without being taken.
    if (receivers_.scan.has_changed()) signals_.scan.set(receivers_.scan.borrow_and_mark());
}

webui::Task<> poll_snapshots(SnapshotReceivers receivers, SnapshotSignals signals, PollPeriod period,
                             std::function<void()> after_tick) {
    SnapshotPoll poll(std::move(receivers), std::move(signals));
    webui::Interval every(period.every);
    for (;;) {
        co_await every.tick();
        poll.tick();
        if (after_tick) after_tick();
    }
}

}  // namespace veltrano
