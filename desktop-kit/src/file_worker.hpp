#pragma once
// Where the kit's file and JSON work runs: one thread of its own, never the window's, taking jobs in the order they
// were posted. A damaged, huge or hostile file then costs the kit time, never the window; and the order of the
// user's clicks is the order of their effects ("Turn off" is stored before anything a later click records).

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "webui/task.hpp"

namespace desktop_kit::file_worker {

// Runs `job` on the kit's file thread after every job posted before it. An exception it throws is dropped: the
// kit's file work reports nothing.
void post(std::function<void()> job);

// What a retry's last attempt says of its chances, which decides whether a closing process waits for it.
enum class Retry {
    // It waited for something that passes, such as a lock another process holds: a close runs it without its delay
    // and waits for it.
    can_land,
    // It failed in a way a retry moments later fails too (a read-only or full disk, no permission): a close gives it
    // one last try if it was queued before the close began, and never waits for it again.
    failed_for_good,
};

// Runs `job` on the file thread once `delay` has passed, behind the jobs posted before it fell due: for a retry that
// must not hold up the work queued behind it. While the process is closing the delay of a retry that can land is cut
// short; one that failed for good keeps its delay, and the close does not wait for it.
void post_after(std::chrono::milliseconds delay, std::function<void()> job, Retry retry = Retry::can_land);

// How long a closing process waits for the kit's file work. A job may be half-way through its wait for another
// window's folder lock (5 s) when the close comes, and the user's last change queued behind it then needs one wait
// of its own (5 s) and a moment to write: 12 s lets that change land once, and a stuck disk cannot keep the process
// past it.
inline constexpr std::chrono::seconds close_patience{12};

// For a process about to end: runs the delayed jobs without their delay, and blocks until no job is queued, running
// or delayed that can still land (retries posted meanwhile included, but not those that failed for good), or until
// `patience` has passed. True when nothing that can still land is left.
bool finish(std::chrono::milliseconds patience = close_patience);

// Posts `fn` and resumes the awaiting UI task with its result; an exception `fn` throws is rethrown in the task. If
// the task is gone by then, the result is dropped.
//   auto read = [dir] { return next_batch(dir); };  // named first: g++ 12 destroys lambdas in a co_await twice
//   auto batch = co_await file_worker::run(std::move(read));
template <class F>
webui::Task<std::invoke_result_t<F>> run(F fn) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        // Through a result of its own: g++ 12 warns falsely about an empty alternative moved through the variant.
        auto with_result = [fn = std::move(fn)]() mutable {
            fn();
            return true;
        };
        webui::Task<bool> done = run(std::move(with_result));
        (void)co_await done;
    } else {
        using Outcome = std::variant<R, std::exception_ptr>;
        auto [tx, rx] = webui::oneshot<Outcome>();
        // Shared, so that a job holding move-only parts still fits the queue's copyable jobs.
        struct Job {
            F fn;
            webui::OneshotSender<Outcome> tx;
        };
        auto job = std::make_shared<Job>(Job{std::move(fn), std::move(tx)});
        post([job] {
            try {
                job->tx.send(Outcome(std::in_place_index<0>, job->fn()));
            } catch (...) {
                job->tx.send(Outcome(std::current_exception()));
            }
        });
        std::optional<Outcome> out = co_await rx;
        if (!out) throw std::runtime_error("the kit's file work ended without a result");
        if (out->index() == 1) std::rethrow_exception(std::get<1>(*out));
        co_return std::move(std::get<0>(*out));
    }
}

namespace testing {
// Blocks the calling thread until every job posted before the call has run.
void drain();
}  // namespace testing

}  // namespace desktop_kit::file_worker
