#pragma once
// The event loop the toolkit runs on: timers, posted work and a thread-safe inbox. The window host drives it with
// GLib's main loop; the in-memory renderer drives it with virtual time, so timers in tests never sleep.

#include <chrono>
#include <cstdint>
#include <functional>

namespace webui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;
using TimerId = std::uint64_t;

class Loop {
public:
    Loop();
    virtual ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // The loop's monotonic time (virtual in tests).
    virtual Instant now() const = 0;
    // Runs `fn` once on the loop's thread at `due` or soon after. Never runs it synchronously inside this call.
    virtual TimerId add_timer(Instant due, std::function<void()> fn) = 0;
    // Forgets a timer that has not run yet; a timer that already ran or an unknown id is ignored.
    virtual void cancel_timer(TimerId id) = 0;
    // Runs `fn` on the loop's thread at the next turn of the loop. Loop thread only.
    virtual void post(std::function<void()> fn) = 0;
    // The same from any thread: the only way other threads reach the user interface.
    virtual void post_from_any_thread(std::function<void()> fn) = 0;

    // post_from_any_thread on `loop` if it still exists (a worker may finish after its UI went away); false if not.
    static bool post_if_alive(Loop* loop, std::function<void()> fn);

    // The loop of the calling thread's toolkit runtime, or nullptr outside one.
    static Loop* current();
    static void set_current(Loop* loop);

protected:
    // Leaves the set of live loops; a derived loop calls it first thing in its destructor, before its own members
    // go away.
    void retire();
};

}  // namespace webui
