/*
 * Runs posted tasks and timers against a clock that moves only when the test moves it. Timers are
 * keyed by due instant plus an insertion sequence, and timer_keys_ maps each id back to its key so
 * cancel_timer can find it. Work from other threads goes into a mutex-guarded inbox, which
 * drain_inbox moves into the posted queue on the loop's own thread. run_until_idle always runs
 * queued tasks before due timers, and advance steps the clock to each timer's due instant in turn.
 */
#include "webui/memory/virtual_loop.hpp"

namespace webui::memory {

// Virtual time starts at an arbitrary point well after the clock's epoch.
VirtualLoop::VirtualLoop() : now_(Instant() + std::chrono::hours(1)) {}

TimerId VirtualLoop::add_timer(Instant due, std::function<void()> fn) {
    TimerId id = next_id_++;
    // The sequence number breaks ties, so timers due at the same instant run in the order they
    // were added.
    auto key = std::make_pair(due, seq_++);
    timers_.emplace(key, std::make_pair(id, std::move(fn)));
    timer_keys_.emplace(id, key);
    return id;
}

void VirtualLoop::cancel_timer(TimerId id) {
    auto it = timer_keys_.find(id);
    // An unknown id, or a timer that has already run, is ignored.
    if (it == timer_keys_.end()) return;
    timers_.erase(it->second);
    timer_keys_.erase(it);
}

void VirtualLoop::post(std::function<void()> fn) { posted_.push_back(std::move(fn)); }

void VirtualLoop::post_from_any_thread(std::function<void()> fn) {
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back(std::move(fn));
    }
    inbox_cv_.notify_all();
}

void VirtualLoop::drain_inbox() {
    std::deque<std::function<void()>> got;
    {
        std::lock_guard lock(inbox_mutex_);
        // Swapping takes the whole inbox while holding the lock only briefly.
        got.swap(inbox_);
    }
    for (auto& fn : got) posted_.push_back(std::move(fn));
}

bool VirtualLoop::run_one_due() {
    if (timers_.empty() || timers_.begin()->first.first > now_) return false;
    // The entry is extracted and its id forgotten before the callback runs, so a callback that
    // adds timers or cancels its own id does not touch the entry being run.
    auto node = timers_.extract(timers_.begin());
    timer_keys_.erase(node.mapped().first);
    node.mapped().second();
    return true;
}

void VirtualLoop::run_until_idle() {
    for (;;) {
        drain_inbox();
        // Posted work comes first; a timer runs only once nothing is queued.
        if (!posted_.empty()) {
            auto fn = std::move(posted_.front());
            posted_.pop_front();
            fn();
            continue;
        }
        if (run_one_due()) continue;
        break;
    }
}

void VirtualLoop::advance(Duration d) {
    Instant target = now_ + d;
    run_until_idle();
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        // Time never goes back: a timer that was already overdue, for example after stall, runs at
        // the current time.
        if (timers_.begin()->first.first > now_) now_ = timers_.begin()->first.first;
        run_one_due();
        run_until_idle();
    }
    // The clock ends at the target even when the last timer was due earlier.
    now_ = target;
    run_until_idle();
}

bool VirtualLoop::wait_for_other_threads(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(inbox_mutex_);
        if (!inbox_cv_.wait_for(lock, timeout, [&] { return !inbox_.empty(); })) return false;
    }
    run_until_idle();
    return true;
}

}  // namespace webui::memory
