/*
 * Holds the compiled parts of the task support. An exception that escapes a top-level task is
 * logged, and any use of tasks off a UI loop thread stops the process. SleepUntil waits on a loop
 * timer that it cancels if it is destroyed first, and Interval starts its schedule at the current
 * loop time.
 */
#include "webui/task.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "webui/log.hpp"

namespace webui {

namespace detail {

void log_task_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        log_warning(std::string("task failed: ") + ex.what());
    } catch (...) {
        log_warning("task failed: unknown exception");
    }
}

Loop& require_loop() {
    Loop* loop = Loop::current();
    if (!loop) {
        std::fputs("webui: no UI loop on this thread (tasks run only inside a toolkit runtime)\n", stderr);
        std::abort();
    }
    return *loop;
}

}  // namespace detail

SleepUntil::~SleepUntil() {
    if (loop_) loop_->cancel_timer(timer_);
}

// A due time that is already reached completes without suspending, so no timer is ever added for
// it.
bool SleepUntil::await_ready() const { return detail::require_loop().now() >= due_; }

// The callback clears loop_ before resuming, so the destructor will not cancel a timer that has
// already fired. If the awaiter is destroyed while the timer is still pending, the destructor
// cancels it and h is never resumed.
void SleepUntil::await_suspend(std::coroutine_handle<> h) {
    loop_ = &detail::require_loop();
    timer_ = loop_->add_timer(due_, [this, h] {
        loop_ = nullptr;
        h.resume();
    });
}

// The first due time is now, so the first tick() is ready at once. Each later due time adds one
// period to the previous due time.
Interval::Interval(Duration period) : period_(period), next_due_(detail::require_loop().now()) {
    if (period_ <= Duration::zero()) throw std::invalid_argument("interval period must be positive");
}

}  // namespace webui
