#pragma once
// A completion handler parked by one of our channels until its operation ends, type-erased so that the channel's
// shared state does not depend on the handler's type.
//
// The channel decides an operation's outcome in two steps. Under its own lock it hands the operation over (a value
// set aside, a reservation, a result) and posts a finishing step to the handler's executor, leaving the handler in
// the operation. Whoever takes the handler out under the lock decides: the finishing step (it completes with what
// was handed over) or a cancellation (it undoes the hand-over and completes with operation_aborted at once). Because
// our tasks run on strands, a sibling's cancellation emitted by `||` reaches the slot on that same strand, so the two
// never run in parallel and the `||` sees the outcome it acted on.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

namespace base::async::detail {

namespace net = boost::asio;
namespace sys = boost::system;

template <class Result>
class PendingHandler {
public:
    virtual ~PendingHandler() = default;
    // Runs `fn` on the handler's executor later (a finishing step that takes the handler back under the channel's
    // lock and invokes it, unless a cancellation took it first).
    virtual void post_to_executor(std::function<void()> fn) = 0;
    // Completes the handler now. The caller runs on the handler's executor and holds no lock.
    virtual void invoke(std::unique_ptr<PendingHandler> self, sys::error_code error, Result result) = 0;
    // Completes the handler at once when the caller already runs on its executor (its strand), else posts. Used when
    // a cancellation ends the operation: `||` emits it from the winner's completion on the task's strand, and the
    // enclosing group must see this operation end before anything else runs there, or the inner group of a nested
    // `a || b || timer` would finish after the outer one chose the timer and drop the value it carried. Never call
    // it with a lock held.
    virtual void dispatch(std::unique_ptr<PendingHandler> self, sys::error_code error, Result result) = 0;
    // Installs `on_cancel` in the handler's cancellation slot, when it has one.
    virtual void on_cancel(std::function<void()> on_cancel) = 0;
};

template <class Result, class Handler>
class PendingHandlerFor final : public PendingHandler<Result> {
public:
    explicit PendingHandlerFor(Handler handler)
        : handler_(std::move(handler)),
          work_(net::prefer(net::get_associated_executor(handler_), net::execution::outstanding_work.tracked)),
          slot_(net::get_associated_cancellation_slot(handler_)) {}

    void post_to_executor(std::function<void()> fn) override { net::post(work_, std::move(fn)); }

    void invoke(std::unique_ptr<PendingHandler<Result>> self, sys::error_code error, Result result) override {
        finish(std::move(self), error, std::move(result));
    }

    void dispatch(std::unique_ptr<PendingHandler<Result>> self, sys::error_code error, Result result) override {
        auto executor = work_;
        net::dispatch(executor, [self = std::move(self), error, result = std::move(result)]() mutable {
            finish(std::move(self), error, std::move(result));
        });
    }

    void on_cancel(std::function<void()> on_cancel) override {
        if (!slot_.is_connected()) return;
        slot_.template emplace<CancelHandler>(std::move(on_cancel));
    }

private:
    static void finish(std::unique_ptr<PendingHandler<Result>> self, sys::error_code error, Result result) {
        auto& me = static_cast<PendingHandlerFor&>(*self);
        if (me.slot_.is_connected()) me.slot_.clear();
        auto handler = std::move(me.handler_);
        self.reset();  // lets go of the tracked work before the handler runs on
        std::move(handler)(error, std::move(result));
    }

    struct CancelHandler {
        explicit CancelHandler(std::function<void()> run) : fn(std::move(run)) {}
        std::function<void()> fn;
        void operator()(net::cancellation_type type) {
            if (type == net::cancellation_type::none) return;
            // The operation may end inside this call and clear the slot, destroying this object: touch no member
            // after the call.
            auto run = std::move(fn);
            run();
        }
    };

    Handler handler_;
    std::decay_t<decltype(net::prefer(std::declval<net::associated_executor_t<Handler>>(),
                                      net::execution::outstanding_work.tracked))>
        work_;
    net::associated_cancellation_slot_t<Handler> slot_;
};

template <class Result>
void invoke(std::unique_ptr<PendingHandler<Result>> handler, sys::error_code error, Result result) {
    auto* raw = handler.get();
    raw->invoke(std::move(handler), error, std::move(result));
}

template <class Result>
void dispatch(std::unique_ptr<PendingHandler<Result>> handler, sys::error_code error, Result result) {
    auto* raw = handler.get();
    raw->dispatch(std::move(handler), error, std::move(result));
}

inline sys::error_code aborted() { return sys::error_code(net::error::operation_aborted); }

template <class Result, class Handler>
std::unique_ptr<PendingHandler<Result>> make_pending(Handler handler) {
    return std::make_unique<PendingHandlerFor<Result, Handler>>(std::move(handler));
}

}  // namespace base::async::detail
