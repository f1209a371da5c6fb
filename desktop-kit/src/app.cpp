#include "desktop-kit/src/app.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace desktop_kit::app {

namespace {

// The set-once cell. The record is heap-held and never freed, so readers keep a stable pointer for the whole run
// and no destructor runs under threads that still read it at exit.
std::atomic<const App*> stored{nullptr};
std::mutex setting;

}  // namespace

void init(App app) {
    std::lock_guard lock(setting);
    if (stored.load(std::memory_order_acquire) != nullptr) return;
    stored.store(new App(std::move(app)), std::memory_order_release);
}

const App* get() { return stored.load(std::memory_order_acquire); }

}  // namespace desktop_kit::app
