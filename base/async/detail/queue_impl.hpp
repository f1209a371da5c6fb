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

#include <boost/asio/cancellation_state.hpp>

#include "base/async/detail/pending.hpp"

namespace base::async {

template <class T>
struct QueueState : std::enable_shared_from_this<QueueState<T>> {
    using Pending = detail::PendingHandler<std::optional<T>>;
    using PendingSend = detail::PendingHandler<bool>;
    using error_code = detail::sys::error_code;

    // Every field of an op is guarded by the state's mutex.
    struct RecvOp {
        std::unique_ptr<Pending> handler;  // taken out by whoever ends the op
        std::optional<T> value;            // handed over, not yet delivered
        bool registered = false;           // waiting in `receivers`
    };
    struct SendOp {
        std::unique_ptr<PendingSend> handler;
        std::optional<T> value;
        bool registered = false;  // waiting in `waiting_senders`
        bool admitted = false;    // holds a reserved place
        bool result = false;      // when ended without a place: false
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
        op->handler->on_cancel([this, weak = std::weak_ptr<RecvOp>(op)] {
            if (auto op = weak.lock()) cancel_recv(op);
        });
        std::lock_guard lock(mutex);
        if (!buffer.empty()) {
            op->value.emplace(std::move(buffer.front()));
            buffer.pop_front();
            admit_senders();
            hand_over(std::move(op));
        } else if (ended()) {
            hand_over(std::move(op));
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

    // Under the lock: the op's value (or its absence) is decided; deliver it on the op's executor.
    void hand_over(std::shared_ptr<RecvOp> op) {
        op->registered = false;
        op->handler->post_to_executor([self = this->shared_from_this(), op] { self->deliver_recv(*op); });
    }

    void deliver_recv(RecvOp& op) {
        std::unique_ptr<Pending> handler;
        std::optional<T> value;
        {
            std::lock_guard lock(mutex);
            handler = std::move(op.handler);
            if (!handler) return;  // cancelled first
            value = std::move(op.value);
            op.value.reset();
        }
        detail::invoke(std::move(handler), error_code{}, std::move(value));
    }

    // From the cancellation slot: a value already handed over goes back to the front of the queue.
    void cancel_recv(const std::shared_ptr<RecvOp>& op) {
        std::unique_ptr<Pending> handler;
        {
            std::lock_guard lock(mutex);
            handler = std::move(op->handler);
            if (!handler) return;  // delivered already
            if (op->registered) {
                receivers.remove(op);
                op->registered = false;
            } else if (op->value) {
                buffer.push_front(std::move(*op->value));
                op->value.reset();
                if (!receivers.empty()) hand_to_receiver();
            }
        }
        detail::dispatch(std::move(handler), detail::aborted(), std::optional<T>());
    }

    void hand_to_receiver() {
        auto op = std::move(receivers.front());
        receivers.pop_front();
        op->value.emplace(std::move(buffer.front()));
        buffer.pop_front();
        admit_senders();
        hand_over(std::move(op));
    }

    void wake_receivers_if_ended() {
        if (!ended()) return;
        while (!receivers.empty()) {
            auto op = std::move(receivers.front());
            receivers.pop_front();
            hand_over(std::move(op));
        }
    }

    // --- sending ---

    template <class Handler>
    void start_send(Handler handler, T value) {
        auto op = std::make_shared<SendOp>();
        op->handler = detail::make_pending<bool>(std::move(handler));
        op->handler->on_cancel([this, weak = std::weak_ptr<SendOp>(op)] {
            if (auto op = weak.lock()) cancel_send(op);
        });
        op->value.emplace(std::move(value));
        std::lock_guard lock(mutex);
        if (receiver_closed) {
            op->value.reset();
            settle_send(std::move(op));
        } else if (waiting_senders.empty() && buffer.size() + reserved < capacity) {
            admit(std::move(op));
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

    // Under the lock: reserves a place for the op; its value goes in when it is delivered on its executor.
    void admit(std::shared_ptr<SendOp> op) {
        op->registered = false;
        op->admitted = true;
        ++reserved;
        settle_send(std::move(op));
    }

    void settle_send(std::shared_ptr<SendOp> op) {
        op->registered = false;
        op->handler->post_to_executor([self = this->shared_from_this(), op] { self->deliver_send(*op); });
    }

    // Lets waiting senders in while there is room.
    void admit_senders() {
        while (!receiver_closed && !waiting_senders.empty() && buffer.size() + reserved < capacity) {
            auto op = std::move(waiting_senders.front());
            waiting_senders.pop_front();
            admit(std::move(op));
        }
    }

    // Gives an admitted op's place back.
    void release_place(SendOp& op) {
        op.admitted = false;
        --reserved;
        admit_senders();
        wake_receivers_if_ended();
    }

    void deliver_send(SendOp& op) {
        std::unique_ptr<PendingSend> handler;
        bool sent = false;
        std::optional<T> dropped;
        {
            std::lock_guard lock(mutex);
            handler = std::move(op.handler);
            if (!handler) return;  // cancelled first
            if (op.admitted) {
                if (receiver_closed) {
                    dropped = std::move(op.value);
                    release_place(op);
                } else {
                    op.admitted = false;
                    --reserved;
                    buffer.push_back(std::move(*op.value));
                    if (!receivers.empty()) hand_to_receiver();
                    sent = true;
                }
            } else {
                sent = op.result;
            }
            op.value.reset();
        }
        detail::invoke(std::move(handler), error_code{}, sent);
    }

    // From the cancellation slot: a waiting or admitted send ends without putting its value in.
    void cancel_send(const std::shared_ptr<SendOp>& op) {
        std::unique_ptr<PendingSend> handler;
        std::optional<T> dropped;
        {
            std::lock_guard lock(mutex);
            handler = std::move(op->handler);
            if (!handler) return;  // delivered already
            if (op->registered) {
                waiting_senders.remove(op);
                op->registered = false;
            } else if (op->admitted) {
                release_place(*op);
            }
            dropped = std::move(op->value);
            op->value.reset();
        }
        detail::dispatch(std::move(handler), detail::aborted(), false);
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
        std::deque<T> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex);
        receiver_closed = true;
        if (drop) dropped.swap(buffer);
        while (!waiting_senders.empty()) {
            auto op = std::move(waiting_senders.front());
            waiting_senders.pop_front();
            op->value.reset();
            settle_send(std::move(op));
        }
        wake_receivers_if_ended();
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
    // With room now the value goes in at once, without an operation to park or a round through the executor: a busy
    // producer pays a lock per value. Not when the task is being cancelled (a lost `||` race started it late): the
    // parked path below then ends without putting the value in.
    const net::cancellation_state cancelled = co_await net::this_coro::cancellation_state;
    if (cancelled.cancelled() == net::cancellation_type::none) {
        switch (state_->try_send(value)) {
            case TrySend::sent: co_return true;
            case TrySend::closed: co_return false;
            case TrySend::full: break;
        }
    }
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
