#pragma once
// Template definitions for base/async/queue.hpp.
//
// The state keeps the values, the waiting receive and send operations, and the room promised to senders that were
// let in but whose values are still on their way (`reserved`). A value or a place is handed to a waiting operation
// only under the lock, and the operation then settles on its own executor (see detail/pending.hpp): a receive
// cancelled after a value was handed to it puts the value back at the front, a send cancelled after it was let in
// gives its place back, so a lost `||` race neither loses nor adds a value.

#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>

#include "base/async/detail/pending.hpp"

namespace base::async {

template <class T>
struct QueueState : std::enable_shared_from_this<QueueState<T>> {
    using Pending = detail::PendingHandler<std::optional<T>>;
    using PendingSend = detail::PendingHandler<bool>;
    using error_code = detail::sys::error_code;

    struct RecvOp {
        std::unique_ptr<Pending> handler;  // until handed over
        std::optional<T> value;            // handed over, not yet delivered
        bool registered = false;
        bool cancelled = false;
    };
    struct SendOp {
        std::unique_ptr<PendingSend> handler;
        std::optional<T> value;
        bool registered = false;
        bool cancelled = false;
    };

    explicit QueueState(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> buffer;
    std::size_t reserved = 0;
    std::size_t senders = 0;
    bool receiver_closed = false;
    std::list<std::shared_ptr<RecvOp>> receivers;
    std::list<std::shared_ptr<SendOp>> waiting_senders;

    // --- receiving ---

    template <class Handler>
    void start_recv(Handler handler) {
        auto op = std::make_shared<RecvOp>();
        op->handler = detail::make_pending<std::optional<T>>(std::move(handler));
        op->handler->on_cancel([this, raw = op.get()] { cancel_recv(raw); });
        std::lock_guard lock(mutex);
        if (!buffer.empty()) {
            op->value.emplace(std::move(buffer.front()));
            buffer.pop_front();
            admit_senders();
            post_recv(op);
        } else if (ended()) {
            post_recv(op);
        } else {
            op->registered = true;
            receivers.push_back(std::move(op));
        }
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(mutex);
        if (buffer.empty()) return std::nullopt;
        std::optional<T> value(std::move(buffer.front()));
        buffer.pop_front();
        admit_senders();
        return value;
    }

    // Nothing queued, nothing on its way, and nothing more can come.
    bool ended() const { return buffer.empty() && reserved == 0 && (senders == 0 || receiver_closed); }

    void post_recv(std::shared_ptr<RecvOp> op) {
        detail::complete(std::move(op->handler), [self = this->shared_from_this(), op] { return self->finish_recv(*op); });
    }

    std::pair<error_code, std::optional<T>> finish_recv(RecvOp& op) {
        std::lock_guard lock(mutex);
        if (op.cancelled) {
            if (op.value) {
                buffer.push_front(std::move(*op.value));
                if (!receivers.empty()) hand_to_receiver();
            }
            return {error_code(net::error::operation_aborted), std::nullopt};
        }
        return {error_code{}, std::move(op.value)};
    }

    void cancel_recv(RecvOp* raw) {
        std::lock_guard lock(mutex);
        raw->cancelled = true;
        if (!raw->registered) return;  // already handed over: its finishing step sees the flag
        for (auto it = receivers.begin(); it != receivers.end(); ++it) {
            if (it->get() == raw) {
                auto op = std::move(*it);
                receivers.erase(it);
                op->registered = false;
                post_recv(std::move(op));
                return;
            }
        }
    }

    void hand_to_receiver() {
        auto op = std::move(receivers.front());
        receivers.pop_front();
        op->registered = false;
        op->value.emplace(std::move(buffer.front()));
        buffer.pop_front();
        admit_senders();
        post_recv(std::move(op));
    }

    void wake_receivers_if_ended() {
        if (!ended()) return;
        while (!receivers.empty()) {
            auto op = std::move(receivers.front());
            receivers.pop_front();
            op->registered = false;
            post_recv(std::move(op));
        }
    }

    // --- sending ---

    template <class Handler>
    void start_send(Handler handler, T value) {
        auto op = std::make_shared<SendOp>();
        op->handler = detail::make_pending<bool>(std::move(handler));
        op->handler->on_cancel([this, raw = op.get()] { cancel_send(raw); });
        op->value.emplace(std::move(value));
        std::lock_guard lock(mutex);
        if (receiver_closed) {
            op->value.reset();
            post_send_result(std::move(op), error_code{});
        } else if (waiting_senders.empty() && buffer.size() + reserved < capacity) {
            ++reserved;
            post_send(std::move(op));
        } else {
            op->registered = true;
            waiting_senders.push_back(std::move(op));
        }
    }

    TrySend try_send(T& value) {
        std::lock_guard lock(mutex);
        if (receiver_closed) return TrySend::closed;
        if (!waiting_senders.empty() || buffer.size() + reserved >= capacity) return TrySend::full;
        buffer.push_back(std::move(value));
        if (!receivers.empty()) hand_to_receiver();
        return TrySend::sent;
    }

    // Lets waiting senders in while there is room.
    void admit_senders() {
        while (!receiver_closed && !waiting_senders.empty() && buffer.size() + reserved < capacity) {
            auto op = std::move(waiting_senders.front());
            waiting_senders.pop_front();
            op->registered = false;
            ++reserved;
            post_send(std::move(op));
        }
    }

    void post_send(std::shared_ptr<SendOp> op) {
        detail::complete(std::move(op->handler), [self = this->shared_from_this(), op] { return self->finish_send(*op); });
    }

    // Ends a send that was never let in: false, or cancelled. The finishing step holds the op, so that its
    // cancellation handler stays valid until the slot is cleared.
    void post_send_result(std::shared_ptr<SendOp> op, error_code error) {
        detail::complete(std::move(op->handler), [op, error] { return std::pair{error, false}; });
    }

    std::pair<error_code, bool> finish_send(SendOp& op) {
        std::lock_guard lock(mutex);
        --reserved;
        if (op.cancelled || receiver_closed) {
            op.value.reset();
            admit_senders();
            wake_receivers_if_ended();
            if (op.cancelled) return {error_code(net::error::operation_aborted), false};
            return {error_code{}, false};
        }
        buffer.push_back(std::move(*op.value));
        op.value.reset();
        if (!receivers.empty()) hand_to_receiver();
        return {error_code{}, true};
    }

    void cancel_send(SendOp* raw) {
        std::lock_guard lock(mutex);
        raw->cancelled = true;
        if (!raw->registered) return;  // let in already: its finishing step gives the place back
        for (auto it = waiting_senders.begin(); it != waiting_senders.end(); ++it) {
            if (it->get() == raw) {
                auto op = std::move(*it);
                waiting_senders.erase(it);
                op->registered = false;
                op->value.reset();
                post_send_result(std::move(op), error_code(net::error::operation_aborted));
                return;
            }
        }
    }

    // --- the ends ---

    void add_sender() {
        std::lock_guard lock(mutex);
        ++senders;
    }

    void remove_sender() {
        std::lock_guard lock(mutex);
        if (--senders == 0) wake_receivers_if_ended();
    }

    // The receiver closes the queue (`drop`: it is gone, and the queued values go with it).
    void close_for_senders(bool drop) {
        std::deque<T> dropped;
        std::lock_guard lock(mutex);
        receiver_closed = true;
        if (drop) dropped.swap(buffer);
        while (!waiting_senders.empty()) {
            auto op = std::move(waiting_senders.front());
            waiting_senders.pop_front();
            op->registered = false;
            op->value.reset();
            post_send_result(std::move(op), error_code{});
        }
        wake_receivers_if_ended();
        // `dropped` goes after the lock is released (declared before it).
    }

    bool is_closed() {
        std::lock_guard lock(mutex);
        return receiver_closed;
    }
};

// --- QueueSender ---

template <class T>
QueueSender<T>::QueueSender(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
}

template <class T>
QueueSender<T>::QueueSender(const QueueSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
}

template <class T>
QueueSender<T>::QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}

template <class T>
QueueSender<T>& QueueSender<T>::operator=(const QueueSender& other) {
    if (this != &other) *this = QueueSender(other);
    return *this;
}

template <class T>
QueueSender<T>& QueueSender<T>::operator=(QueueSender&& other) noexcept {
    if (this != &other) {
        if (state_) state_->remove_sender();
        state_ = std::move(other.state_);
    }
    return *this;
}

template <class T>
QueueSender<T>::~QueueSender() {
    if (state_) state_->remove_sender();
}

template <class T>
Task<bool> QueueSender<T>::send(T value) const {
    const QueueSender keep(*this);  // counts as a sender while this one waits
    // The initiation is a named local: g++ 12 destroys some temporaries of a co_await expression twice.
    auto initiate = [state = state_, &value](auto handler) { state->start_send(std::move(handler), std::move(value)); };
    co_return co_await net::async_initiate<const net::use_awaitable_t<>&, void(detail::sys::error_code, bool)>(
        std::move(initiate), net::use_awaitable);
}

template <class T>
TrySend QueueSender<T>::try_send(T value) const {
    return state_->try_send(value);
}

template <class T>
bool QueueSender<T>::is_closed() const {
    return state_->is_closed();
}

// --- QueueReceiver ---

template <class T>
QueueReceiver<T>::QueueReceiver(std::shared_ptr<QueueState<T>> state) : state_(std::move(state)) {}

template <class T>
QueueReceiver<T>::QueueReceiver(QueueReceiver&& other) noexcept : state_(std::move(other.state_)) {}

template <class T>
QueueReceiver<T>& QueueReceiver<T>::operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
        if (state_) state_->close_for_senders(true);
        state_ = std::move(other.state_);
    }
    return *this;
}

template <class T>
QueueReceiver<T>::~QueueReceiver() {
    if (state_) state_->close_for_senders(true);
}

template <class T>
Task<std::optional<T>> QueueReceiver<T>::recv() {
    auto initiate = [state = state_](auto handler) { state->start_recv(std::move(handler)); };
    co_return co_await net::async_initiate<const net::use_awaitable_t<>&,
                                           void(detail::sys::error_code, std::optional<T>)>(std::move(initiate),
                                                                                             net::use_awaitable);
}

template <class T>
std::optional<T> QueueReceiver<T>::try_recv() {
    return state_->try_recv();
}

template <class T>
void QueueReceiver<T>::close() {
    state_->close_for_senders(false);
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("a queue needs room for at least one value");
    auto state = std::make_shared<QueueState<T>>(capacity);
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace base::async
