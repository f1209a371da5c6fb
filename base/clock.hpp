#pragma once
// Injectable clocks. Production code asks a `Clock` for instants; tests hand in a `ManualClock` and move time by hand.
// Monotonic instants (`SteadyInstant`) measure ages and deadlines; wall instants only stamp texts and compare with
// venues' timestamps.

#include <chrono>
#include <mutex>

namespace base {

using SteadyClock = std::chrono::steady_clock;
using SteadyInstant = SteadyClock::time_point;
using WallClock = std::chrono::system_clock;
using WallInstant = WallClock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyInstant steady_now() const = 0;
    virtual WallInstant wall_now() const = 0;
};

// The real clocks of the machine. One process-wide instance, safe from any thread.
const Clock& system_clock();

// A clock that only moves when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(SteadyInstant steady = SteadyInstant{} + std::chrono::hours(1),
                         WallInstant wall = WallInstant{} + std::chrono::seconds(1'700'000'000))
        : steady_(steady), wall_(wall) {}

    SteadyInstant steady_now() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }
    WallInstant wall_now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    // Moves both clocks forward together.
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        steady_ += by;
        wall_ += std::chrono::duration_cast<WallClock::duration>(by);
    }
    void set_wall(WallInstant wall) {
        std::lock_guard lock(mutex_);
        wall_ = wall;
    }

private:
    mutable std::mutex mutex_;
    SteadyInstant steady_;
    WallInstant wall_;
};

}  // namespace base
