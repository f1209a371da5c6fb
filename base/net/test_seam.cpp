/*
 * Holds the single process-wide test seam behind a mutex: install replaces it, clear empties it,
 * and current returns a copy, so a caller's snapshot stays unchanged by later calls.
 */
#include "base/net/test_seam.hpp"

#include <mutex>
#include <utility>

namespace base::net {
namespace {

struct SeamState {
    std::mutex mutex;
    std::optional<TestSeam> seam;
};

SeamState& state() {
    // A function-local static is built once, thread-safely, on first use.
    static SeamState instance;
    return instance;
}

}  // namespace

void install_test_seam(TestSeam seam) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.seam = std::move(seam);
}

void clear_test_seam() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.seam.reset();
}

std::optional<TestSeam> current_test_seam() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.seam;
}

}  // namespace base::net
