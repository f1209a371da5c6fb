#include "base/clock.hpp"

namespace base {
namespace {

class SystemClock final : public Clock {
public:
    SteadyInstant steady_now() const override { return SteadyClock::now(); }
    WallInstant wall_now() const override { return WallClock::now(); }
};

}  // namespace

const Clock& system_clock() {
    // Stateless, so one shared instance serves every thread; never destroyed, so it outlives late callers.
    static const SystemClock* const instance = new SystemClock();
    return *instance;
}

}  // namespace base
