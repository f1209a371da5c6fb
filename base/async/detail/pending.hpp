#pragma once
// A completion handler parked by one of our channels until its operation ends, type-erased so that the channel's
// shared state does not depend on the handler's type.
//
// The channel decides an operation's outcome in two steps. Under its own lock it hands the operation over (a value
// set aside, a reservation, a flag) and posts a finishing step to the handler's executor. The finishing step runs
// there, first clears the cancellation slot, then settles the outcome under the lock once more (a cancellation that
// arrived in between is seen there) and only then invokes the handler, outside any lock. Because our tasks run on
// strands, a sibling's cancellation emitted by `||` reaches the slot on that same strand, so it lands either before
// the finishing step (and is honoured) or after the slot was cleared (and is not needed).

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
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
    using Finish = std::function<std::pair<sys::error_code, Result>()>;
    virtual ~PendingHandler() = default;
    // Posts `finish` to the handler's executor and completes the handler there with its outcome.
    virtual void post(std::unique_ptr<PendingHandler> self, Finish finish) = 0;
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

    void post(std::unique_ptr<PendingHandler<Result>> self, typename PendingHandler<Result>::Finish finish) override {
        auto executor = work_;
        net::post(executor, [self = std::move(self), finish = std::move(finish)]() mutable {
            auto& me = static_cast<PendingHandlerFor&>(*self);
            if (me.slot_.is_connected()) me.slot_.clear();
            auto [error, result] = finish();
            auto handler = std::move(me.handler_);
            self.reset();  // lets go of the tracked work before the handler runs on
            std::move(handler)(error, std::move(result));
        });
    }

    void on_cancel(std::function<void()> on_cancel) override {
        if (!slot_.is_connected()) return;
        slot_.template emplace<CancelHandler>(std::move(on_cancel));
    }

private:
    struct CancelHandler {
        std::function<void()> fn;
        void operator()(net::cancellation_type type) {
            if (type != net::cancellation_type::none) fn();
        }
    };

    Handler handler_;
    std::decay_t<decltype(net::prefer(std::declval<net::associated_executor_t<Handler>>(),
                                      net::execution::outstanding_work.tracked))>
        work_;
    net::associated_cancellation_slot_t<Handler> slot_;
};

template <class Result, class Handler>
std::unique_ptr<PendingHandler<Result>> make_pending(Handler handler) {
    return std::make_unique<PendingHandlerFor<Result, Handler>>(std::move(handler));
}

}  // namespace base::async::detail
