#pragma once
// Tasks: C++20 coroutines that run on the UI thread's loop, owned by a component and destroyed when it unmounts.
//
//   webui::use_task([snapshot, rx]() -> webui::Task<> {
//       webui::Interval every(std::chrono::milliseconds(100));   // first tick at once; missed ticks catch up
//       for (;;) {
//           co_await every.tick();
//           if (rx.version() != seen) { ... snapshot.set(rx.borrow()); }
//       }
//   });
//
// Two g++ 12 coroutine faults to steer around in every task:
// - a co_await inside a loop condition (`while (auto v = co_await ch.recv())`) is miscompiled; await into a local:
//       for (;;) { auto v = co_await ch.recv(); if (!v) break; ... }
// - a lambda with captures written inside a co_await expression is destroyed twice; name it first:
//       auto work = [path] { return read_file(path); };
//       auto text = co_await webui::on_worker(std::move(work));
//
// A task is destroyed while suspended when its owner goes away: every awaitable here releases what it holds (timer,
// pending result) in its destructor, so nothing runs after unmount. Exceptions that escape a spawned task are caught
// and logged at the task boundary.

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "webui/loop.hpp"

namespace webui {

template <class T = void>
class Task;

namespace detail {

// Who is told when a spawned (top-level) task has finished: the scope that owns it.
struct TaskOwner {
    virtual ~TaskOwner() = default;
    virtual void task_finished(std::uint64_t token) = 0;
};

void log_task_exception(std::exception_ptr e);

struct PromiseBase {
    std::coroutine_handle<> continuation;
    TaskOwner* owner = nullptr;
    std::uint64_t token = 0;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            PromiseBase& p = h.promise();
            if (p.continuation) return p.continuation;
            if (p.error) log_task_exception(p.error);
            // A top-level task: its owner destroys the frame now (legal: the coroutine is suspended here).
            if (p.owner) p.owner->task_finished(p.token);
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() {}
};

}  // namespace detail

// A lazily started coroutine. `co_await` it from another task, or give a Task<> to a scope to run (`use_task`,
// `Scope::spawn`).
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (h_) h_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
        h_.promise().continuation = caller;
        return h_;
    }
    T await_resume() {
        auto& p = h_.promise();
        if (p.error) std::rethrow_exception(p.error);
        if constexpr (!std::is_void_v<T>) return std::move(*p.value);
    }

    // Hands the frame over (used by scopes).
    Handle release() { return std::exchange(h_, {}); }

private:
    Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Keeps a callable alive for as long as the coroutine it returns runs, so lambdas with captures can be spawned.
template <class F>
Task<void> hold(F fn) {
    co_await fn();
}

Loop& require_loop();
}  // namespace detail

// Completes at `due` (at once when it has passed).
class SleepUntil {
public:
    explicit SleepUntil(Instant due) : due_(due) {}
    SleepUntil(SleepUntil&&) = delete;
    ~SleepUntil();
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}

private:
    Instant due_;
    TimerId timer_ = 0;
    Loop* loop_ = nullptr;  // where the timer waits, while pending
};

// The UI loop's monotonic time (virtual in tests), for rules that depend on when something happened.
inline Instant now() { return detail::require_loop().now(); }

// `co_await webui::sleep(1500ms)`: resumes after the duration on the loop's clock (virtual in tests).
inline SleepUntil sleep(Duration d) { return SleepUntil(detail::require_loop().now() + d); }
inline SleepUntil sleep_until(Instant due) { return SleepUntil(due); }

// A periodic timer with an explicit next-due time. The first tick completes at once; each tick moves the due time
// on by one period from the previous due time (not from when it was taken). When the task falls behind (the UI
// thread stalled), every missed tick completes at once, one after another, until the schedule has caught up.
class Interval {
public:
    explicit Interval(Duration period);
    // `co_await every.tick()`; returns the instant the tick was due.
    auto tick() {
        struct Awaiter {
            SleepUntil sleep;
            Instant due;
            bool await_ready() const { return sleep.await_ready(); }
            void await_suspend(std::coroutine_handle<> h) { sleep.await_suspend(h); }
            Instant await_resume() const noexcept { return due; }
        };
        Instant due = next_due_;
        next_due_ += period_;
        return Awaiter{SleepUntil(due), due};
    }
    Instant next_due() const { return next_due_; }

private:
    Duration period_;
    Instant next_due_;
};

namespace detail {

// State shared between a value's producer on any thread and the UI task waiting for it.
template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;                 // the sender is gone (with or without a value)
    std::coroutine_handle<> waiter;      // touched on the UI thread only
    std::shared_ptr<bool> waiter_alive;  // cleared when the waiting awaiter is destroyed
    Loop* loop = nullptr;
};

}  // namespace detail

template <class T>
class OneshotReceiver;

// The producing end of a one-value channel from any thread to a UI task. Dropping it without sending ends the
// channel: the receiver gets nullopt.
template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    ~OneshotSender() { finish(std::nullopt); }

    void send(T value) { finish(std::optional<T>(std::move(value))); }

private:
    void finish(std::optional<T> value) {
        if (!st_) return;
        auto st = std::move(st_);
        std::lock_guard lock(st->mutex);
        if (st->closed) return;
        st->closed = true;
        if (value) st->value = std::move(value);
        // Wake the UI thread; the waiter (if any) is looked up there, so a destroyed task is never resumed.
        Loop::post_if_alive(st->loop, [st] {
            if (st->waiter && st->waiter_alive && *st->waiter_alive) {
                auto h = std::exchange(st->waiter, {});
                h.resume();
            }
        });
    }
    std::shared_ptr<detail::OneshotState<T>> st_;
};

// The UI end: `std::optional<T> v = co_await receiver;` (nullopt when the sender went away without a value).
template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}

    auto operator co_await() {
        struct Awaiter {
            std::shared_ptr<detail::OneshotState<T>> st;
            std::shared_ptr<bool> alive = std::make_shared<bool>(true);
            Awaiter(std::shared_ptr<detail::OneshotState<T>> s) : st(std::move(s)) {}
            Awaiter(Awaiter&&) = default;
            ~Awaiter() {
                if (alive) *alive = false;
            }
            bool await_ready() {
                std::lock_guard lock(st->mutex);
                return st->closed;
            }
            bool await_suspend(std::coroutine_handle<> h) {
                std::lock_guard lock(st->mutex);
                if (st->closed) return false;
                st->waiter = h;
                st->waiter_alive = alive;
                return true;
            }
            std::optional<T> await_resume() {
                std::lock_guard lock(st->mutex);
                return std::move(st->value);
            }
        };
        return Awaiter(st_);
    }

private:
    std::shared_ptr<detail::OneshotState<T>> st_;
};

// A channel for one value produced on another thread and awaited by a UI task. Create it on the UI thread.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto st = std::make_shared<detail::OneshotState<T>>();
    st->loop = &detail::require_loop();
    return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

// Runs `fn` on a thread of its own and resumes the awaiting task on the UI thread with its result. An exception
// thrown by `fn` is rethrown in the task. If the task is gone by then, the result is dropped.
//   auto fetch_it = [url] { return fetch(url); };          // named first: see the g++ 12 note at the top
//   std::string body = co_await webui::on_worker(std::move(fetch_it));
template <class F>
Task<std::invoke_result_t<F>> on_worker(F fn) {
    using R = std::invoke_result_t<F>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Outcome = std::variant<Slot, std::exception_ptr>;
    auto [tx, rx] = oneshot<Outcome>();
    std::thread([fn = std::move(fn), tx = std::move(tx)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                tx.send(Outcome(std::in_place_index<0>));
            } else {
                tx.send(Outcome(std::in_place_index<0>, fn()));
            }
        } catch (...) {
            tx.send(Outcome(std::current_exception()));
        }
    }).detach();
    std::optional<Outcome> out = co_await rx;
    if (!out) throw std::runtime_error("worker ended without a result");
    if (out->index() == 1) std::rethrow_exception(std::get<1>(*out));
    if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(*out));
}

}  // namespace webui
