#pragma once
// A loop with virtual time for tests: timers run only when the test moves time on, so a 1.5 s timer costs nothing
// and a stalled UI thread can be simulated exactly.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "webui/loop.hpp"

namespace webui::memory {

class VirtualLoop final : public Loop {
public:
    VirtualLoop();
    ~VirtualLoop() override { retire(); }

    Instant now() const override { return now_; }
    TimerId add_timer(Instant due, std::function<void()> fn) override;
    void cancel_timer(TimerId id) override;
    void post(std::function<void()> fn) override;
    void post_from_any_thread(std::function<void()> fn) override;

    // Runs posted work and timers due at the current time until there is nothing left to do now.
    void run_until_idle();
    // Moves time on by `d`, running every timer that falls due on the way at its own instant, in order.
    void advance(Duration d);
    // Moves time on without running anything, as if the UI thread had been busy; the next run catches up.
    void stall(Duration d) { now_ += d; }
    // Waits in real time, up to `timeout`, for work posted from another thread; runs it and what follows.
    // True when something arrived.
    bool wait_for_other_threads(std::chrono::milliseconds timeout);
    // Timers still pending.
    std::size_t pending_timers() const { return timers_.size(); }

private:
    bool run_one_due();
    void drain_inbox();

    Instant now_;
    TimerId next_id_ = 1;
    std::uint64_t seq_ = 0;
    std::map<std::pair<Instant, std::uint64_t>, std::pair<TimerId, std::function<void()>>> timers_;
    std::unordered_map<TimerId, std::pair<Instant, std::uint64_t>> timer_keys_;
    std::deque<std::function<void()>> posted_;

    std::mutex inbox_mutex_;
    std::condition_variable inbox_cv_;
    std::deque<std::function<void()>> inbox_;
};

}  // namespace webui::memory
