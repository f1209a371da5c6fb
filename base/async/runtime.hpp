#pragma once
// The asynchronous runtime: an Asio io_context run by a fixed number of worker threads, C++20 coroutines on it, and
// the helpers every task uses (sleep, spawning with a catch-all, running a task to its end from outside).
//
// Every task body's exception is caught at the spawn boundary and logged; nothing reaches std::terminate.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace base::async {

namespace net = boost::asio;

template <class T = void>
using Task = net::awaitable<T>;

using Executor = net::any_io_executor;

class Runtime {
public:
    // Starts `workers` threads named after `name` that run the context until `stop` or destruction.
    explicit Runtime(int workers = 2, std::string name = "runtime");
    // Stops the context and joins the workers. Pending tasks are destroyed without running further.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor();
    net::io_context& context();

    // Starts a detached task. An exception escaping it is logged under `target` with `what` ("feed Binance").
    void spawn(Task<void> task, std::string what, std::string_view target = "veltrano::runtime");

    // Runs a task on this runtime and blocks the calling thread (never a worker) until it ends; rethrows what it threw.
    template <class T>
    T block_on(Task<T> task);

    void stop();

private:
    std::unique_ptr<net::io_context> context_;
    std::vector<std::thread> workers_;
};

// Suspends the calling task for the duration on its own executor.
Task<void> sleep_for(std::chrono::nanoseconds duration);

// Runs a blocking function on a shared pool of blocking threads and resumes the caller on its executor with the result.
// An exception thrown by `fn` is rethrown in the caller.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>>;

}  // namespace base::async
