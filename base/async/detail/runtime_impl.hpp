#pragma once
// Template definitions for base/async/runtime.hpp.

#include <mutex>

#include "base/async/detail/pending.hpp"

namespace base::async {

namespace detail {

// The shared pool of threads that run blocking functions, started on first use.
net::thread_pool& blocking_pool();

template <class R>
struct BlockingOutcome {
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    std::exception_ptr error;
};

// One blocking call: whoever takes the parked handler first (the finishing step with the result, or a cancellation)
// completes it; the other finds it gone.
template <class R>
struct BlockingCall {
    std::mutex mutex;
    std::unique_ptr<PendingHandler<BlockingOutcome<R>>> handler;
    BlockingOutcome<R> outcome;
};

}  // namespace detail

template <class T>
T Runtime::block_on(Task<T> task) {
    check_not_worker();
    auto future = net::co_spawn(net::make_strand(*context_), std::move(task), net::use_future);
    return future.get();
}

template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "run_blocking returns values, not references");
    using Outcome = detail::BlockingOutcome<R>;
    auto call = std::make_shared<detail::BlockingCall<R>>();
    auto initiate = [call, fn = std::move(fn)](auto handler) mutable {
        auto pending = detail::make_pending<Outcome>(std::move(handler));
        // The coroutine keeps `call` alive while it waits, so the raw pointer stays good for the slot's lifetime.
        pending->on_cancel([raw = call.get()] {
            std::unique_ptr<detail::PendingHandler<Outcome>> handler;
            {
                std::lock_guard lock(raw->mutex);
                handler = std::move(raw->handler);
            }
            if (handler) detail::dispatch(std::move(handler), detail::aborted(), Outcome{});
        });
        {
            std::lock_guard lock(call->mutex);
            call->handler = std::move(pending);
        }
        net::post(detail::blocking_pool(), [call, fn = std::move(fn)]() mutable {
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    outcome.value.emplace();
                } else {
                    outcome.value.emplace(fn());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // Queued under the lock: a cancellation either took the handler already or finds this step queued.
            std::lock_guard lock(call->mutex);
            if (!call->handler) return;
            call->outcome = std::move(outcome);
            call->handler->post_to_executor([call] {
                std::unique_ptr<detail::PendingHandler<Outcome>> handler;
                Outcome result;
                {
                    std::lock_guard lock(call->mutex);
                    handler = std::move(call->handler);
                    if (!handler) return;
                    result = std::move(call->outcome);
                }
                detail::invoke(std::move(handler), detail::sys::error_code{}, std::move(result));
            });
        });
    };
    Outcome outcome = co_await net::async_initiate<const net::use_awaitable_t<>&, void(detail::sys::error_code, Outcome)>(
        std::move(initiate), net::use_awaitable);
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace base::async
