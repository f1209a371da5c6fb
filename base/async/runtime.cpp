#include "base/async/runtime.hpp"

#include <list>

#include <pthread.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"

namespace base::async {

namespace {

// The runtime whose worker is the current thread, if any.
thread_local const Runtime* current_worker_of = nullptr;

void log_task_end(std::exception_ptr error, const std::string& what, const std::string& target) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        if (e.code() == net::error::operation_aborted) {
            log::debug(target, "{} cancelled", what);
        } else {
            log::error(target, "{} failed: {}", what, e.what());
        }
    } catch (const std::exception& e) {
        log::error(target, "{} failed: {}", what, e.what());
    } catch (...) {
        log::error(target, "{} failed with an unknown exception", what);
    }
}

}  // namespace

// The cancellation signals of the spawned tasks still running, so that destruction can cancel them.
struct Runtime::Tasks {
    std::mutex mutex;
    std::list<std::shared_ptr<net::cancellation_signal>> running;
};

Runtime::Runtime(int workers, std::string name)
    : context_(std::make_unique<net::io_context>(workers > 0 ? workers : 1)),
      guard_(net::make_work_guard(*context_)),
      tasks_(std::make_shared<Tasks>()) {
    const int count = workers > 0 ? workers : 1;
    for (int i = 0; i < count; ++i) {
        workers_.emplace_back([this, thread_name = name.substr(0, 12) + "-" + std::to_string(i)] {
            pthread_setname_np(pthread_self(), thread_name.c_str());
            current_worker_of = this;
            // A handler that throws ends run(); keep serving until the context is stopped.
            for (;;) {
                try {
                    context_->run();
                    break;
                } catch (const std::exception& e) {
                    log::error("veltrano::runtime", "a handler failed: {}", e.what());
                } catch (...) {
                    log::error("veltrano::runtime", "a handler failed with an unknown exception");
                }
            }
            current_worker_of = nullptr;
        });
    }
}

Runtime::~Runtime() {
    stop();
    for (auto& worker : workers_) {
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else if (worker.joinable()) worker.join();
    }
    // Only this thread touches the context now. Cancel what is still running and let it unwind; a task that spawns
    // another while unwinding gets a few more rounds.
    for (int round = 0; round < 8; ++round) {
        std::list<std::shared_ptr<net::cancellation_signal>> running;
        {
            std::lock_guard lock(tasks_->mutex);
            running = tasks_->running;
        }
        for (auto& signal : running) signal->emit(net::cancellation_type::all);
        context_->restart();
        std::size_t ran = 0;
        try {
            for (int poll = 0; poll < 64; ++poll) {
                const auto n = context_->poll();
                ran += n;
                if (n == 0) break;
            }
        } catch (...) {
            // Handlers that throw while unwinding are dropped: the runtime is going away.
        }
        if (ran == 0) break;
    }
    context_.reset();
}

Executor Runtime::executor() { return net::make_strand(*context_); }

net::io_context& Runtime::context() { return *context_; }

void Runtime::spawn(Task<void> task, std::string what, std::string_view target) {
    auto signal = std::make_shared<net::cancellation_signal>();
    std::list<std::shared_ptr<net::cancellation_signal>>::iterator entry;
    {
        std::lock_guard lock(tasks_->mutex);
        entry = tasks_->running.insert(tasks_->running.end(), signal);
    }
    auto on_end = [tasks = tasks_, entry, signal, what = std::move(what),
                   target = std::string(target)](std::exception_ptr error) {
        {
            std::lock_guard lock(tasks->mutex);
            tasks->running.erase(entry);
        }
        log_task_end(error, what, target);
    };
    net::co_spawn(net::make_strand(*context_), std::move(task),
                  net::bind_cancellation_slot(signal->slot(), std::move(on_end)));
}

void Runtime::stop() {
    guard_.reset();
    context_->stop();
}

void Runtime::check_not_worker() const {
    if (current_worker_of == this) {
        throw std::logic_error("block_on called on a worker of the same runtime: it would wait for itself");
    }
}

Task<void> sleep_for(std::chrono::nanoseconds duration) {
    net::steady_timer timer(co_await net::this_coro::executor, duration);
    co_await timer.async_wait(net::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point at) {
    net::steady_timer timer(co_await net::this_coro::executor, at);
    co_await timer.async_wait(net::use_awaitable);
}

namespace detail {

net::thread_pool& blocking_pool() {
    // Never destroyed: a blocking call may still run while the process ends.
    static net::thread_pool* const pool = new net::thread_pool(16);
    return *pool;
}

}  // namespace detail

}  // namespace base::async
