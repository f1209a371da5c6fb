/*
 * Keeps live loops in a mutex-guarded set. post_if_alive checks membership and posts under that
 * same lock, and retire takes it to leave the set, so removal waits for a post in progress.
 */
#include "webui/loop.hpp"

#include <mutex>
#include <unordered_set>

namespace webui {

namespace {
// Each thread has its own current loop, set through set_current.
thread_local Loop* current_loop = nullptr;

// Loops that exist, so other threads never post to a destroyed one.
std::mutex& live_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_set<Loop*>& live_loops() {
    static std::unordered_set<Loop*> s;
    return s;
}
}  // namespace

Loop::Loop() {
    std::lock_guard lock(live_mutex());
    live_loops().insert(this);
}

Loop::~Loop() { retire(); }

void Loop::retire() {
    std::lock_guard lock(live_mutex());
    live_loops().erase(this);
}

bool Loop::post_if_alive(Loop* loop, std::function<void()> fn) {
    std::lock_guard lock(live_mutex());
    if (!live_loops().count(loop)) return false;
    loop->post_from_any_thread(std::move(fn));
    return true;
}

Loop* Loop::current() { return current_loop; }
void Loop::set_current(Loop* loop) { current_loop = loop; }

}  // namespace webui
