#pragma once
// Waits for a condition that another thread makes true, polling every millisecond; false once the deadline passes.
// Deadlines are generous so that a loaded CI machine never fails a test by timing.

#include <chrono>
#include <thread>

namespace base::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace base::testing
