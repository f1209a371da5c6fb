#pragma once
// The asynchronous runtime: an Asio io_context run by a fixed number of worker threads, C++20 coroutines on it, and
// the helpers every task uses (sleep, spawning with a catch-all, running a task to its end from outside).
//
// Every task body's exception is caught at the spawn boundary and logged; nothing reaches std::terminate.
//
// Two g++ 12 coroutine faults to steer around in every task:
// - `while (co_await rx.changed())` (a co_await in a loop condition) is miscompiled; await into a local first:
//       for (;;) { const bool more = co_await rx.changed(); if (!more) break; ... }
// - a lambda with captures written inside a co_await expression is destroyed twice (a double free when a capture
//   owns memory). Name it first:
//     auto read = [path = std::move(path)] { return read_file(path); };
//     auto text = co_await run_blocking(std::move(read));

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace base::async {

namespace net = boost::asio;

template <class T = void>
using Task = net::awaitable<T>;

using Executor = net::any_io_executor;

class Runtime {
public:
    // Starts `workers` threads named after `name` that run the context until `stop` or destruction.
    explicit Runtime(int workers = 2, std::string name = "runtime");
    // Stops the context and joins the workers. Tasks still pending are then cancelled: each resumes only to unwind
    // (the await it sits in throws operation_aborted), so that it lets go of the channels it waits on; what is left
    // is destroyed with the context.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A new strand on the context. Tasks run on strands, so that the steps of one task never run in parallel and a
    // `||` race between two waits is decided in one order.
    Executor executor();
    net::io_context& context();

    // Starts a detached task on its own strand. An exception escaping it is logged under `target` with `what` ("feed Binance").
    void spawn(Task<void> task, std::string what, std::string_view target = "veltrano::runtime");

    // Runs a task on this runtime and blocks the calling thread (never a worker) until it ends; rethrows what it threw.
    template <class T>
    T block_on(Task<T> task);

    // Stops the workers; pending tasks stay suspended until destruction.
    void stop();

private:
    struct Tasks;
    void check_not_worker() const;

    std::unique_ptr<net::io_context> context_;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
    std::shared_ptr<Tasks> tasks_;
    std::vector<std::thread> workers_;
};

// Suspends the calling task for the duration on its own executor.
Task<void> sleep_for(std::chrono::nanoseconds duration);
// Suspends the calling task until the monotonic instant (at once when it has passed).
Task<void> sleep_until(std::chrono::steady_clock::time_point at);

// Runs a blocking function on a shared pool of blocking threads and resumes the caller on its executor with the result.
// An exception thrown by `fn` is rethrown in the caller. Cancelling the wait (for example by losing an `||` race)
// resumes the caller with operation_aborted at once; `fn` still runs to its end and its result is dropped.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>>;

}  // namespace base::async

#include "base/async/detail/runtime_impl.hpp"
