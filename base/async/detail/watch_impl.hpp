/*
 * A single-value broadcast channel: one sender replaces or edits the value under the state's mutex
 * and raises a version counter, and each receiver compares that counter with the version it last
 * marked seen. A `changed` wait completes at once when a newer version exists or the sender is
 * gone; otherwise it parks a Waiter in the list. `send` and `send_modify` wake every parked waiter
 * with true, and the sender's destruction or move-assignment wakes them with false. Each waiter
 * completes on its own executor through the pending-handler protocol, so a wake-up and a
 * cancellation race only over who takes the handler. Receivers are counted so that the sender can
 * report how many exist.
 */
#pragma once
// Template definitions for base/async/watch.hpp.
//
// Waiting in `changed` takes nothing from the channel, so a wake-up that loses a `||` race is simply dropped: the
// receiver has not marked anything seen and its next `changed` returns at once.

#include <list>
#include <mutex>

#include "base/async/detail/pending.hpp"

namespace base::async {

template <class T>
struct WatchState : std::enable_shared_from_this<WatchState<T>> {
    using error_code = detail::sys::error_code;

    struct Waiter {
        std::unique_ptr<detail::PendingHandler<bool>> handler;  // guarded by the mutex; taken by whoever ends it
        bool registered = false;
        bool result = false;
    };

    explicit WatchState(T initial) : value(std::move(initial)) {}

    mutable std::mutex mutex;
    T value;
    // Starts at 0, and make_watch gives the first receiver seen 0, so the initial value never
    // counts as a change; each send or send_modify adds one.
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
    std::list<std::shared_ptr<Waiter>> waiters;

    template <class Handler>
    void start_changed(Handler handler, std::uint64_t seen) {
        auto op = std::make_shared<Waiter>();
        op->handler = detail::make_pending<bool>(std::move(handler));
        op->handler->on_cancel([this, weak = std::weak_ptr<Waiter>(op)] {
            if (auto op = weak.lock()) cancel(op);
        });
        std::lock_guard lock(mutex);
        // Example: with seen 3 and version 4 after one send, this completes true without parking.
        // The version check comes first, so a change made just before the sender died is still
        // reported as true.
        if (version > seen) wake(std::move(op), true);
        else if (!sender_alive) wake(std::move(op), false);
        else {
            op->registered = true;
            waiters.push_back(std::move(op));
        }
    }

    // Under the lock: decides the waiter's result and delivers it on its executor.
    void wake(std::shared_ptr<Waiter> op, bool result) {
        op->registered = false;
        op->result = result;
        op->handler->post_to_executor([self = this->shared_from_this(), op] { self->deliver(*op); });
    }

    void deliver(Waiter& op) {
        std::unique_ptr<detail::PendingHandler<bool>> handler;
        {
            std::lock_guard lock(mutex);
            handler = std::move(op.handler);
            if (!handler) return;  // cancelled first
        }
        // `op.result` is read outside the lock: wake set it before posting this step, and a waiter
        // is woken only once because it has already left the list.
        detail::invoke(std::move(handler), error_code{}, op.result);
    }

    void wake_all(bool result) {
        while (!waiters.empty()) {
            auto op = std::move(waiters.front());
            waiters.pop_front();
            wake(std::move(op), result);
        }
    }

    // From the cancellation slot. A wake-up takes nothing from the channel, so undoing one loses nothing.
    void cancel(const std::shared_ptr<Waiter>& op) {
        std::unique_ptr<detail::PendingHandler<bool>> handler;
        {
            std::lock_guard lock(mutex);
            handler = std::move(op->handler);
            if (!handler) return;
            // A waiter that was woken but not yet delivered is no longer in the list; taking its
            // handler is enough, and the posted deliver step then finds the handler gone.
            if (op->registered) {
                waiters.remove(op);
                op->registered = false;
            }
        }
        detail::dispatch(std::move(handler), detail::aborted(), false);
    }

    void sender_gone() {
        std::lock_guard lock(mutex);
        sender_alive = false;
        wake_all(false);
    }

    void add_receiver() {
        std::lock_guard lock(mutex);
        ++receivers;
    }

    void remove_receiver() {
        std::lock_guard lock(mutex);
        --receivers;
    }
};

// --- WatchSender ---

template <class T>
WatchSender<T>::WatchSender(std::shared_ptr<WatchState<T>> state) : state_(std::move(state)) {}

template <class T>
WatchSender<T>::WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}

template <class T>
WatchSender<T>& WatchSender<T>::operator=(WatchSender&& other) noexcept {
    if (this != &other) {
        // Move-assigning over a live sender ends the old sending side: its parked waiters complete
        // false, and later waits see the sender gone.
        if (state_) state_->sender_gone();
        state_ = std::move(other.state_);
    }
    return *this;
}

template <class T>
WatchSender<T>::~WatchSender() {
    if (state_) state_->sender_gone();
}

template <class T>
void WatchSender<T>::send(T value) {
    {
        std::lock_guard lock(state_->mutex);
        using std::swap;
        // After the swap, `value` holds the previous value, so its destructor runs outside the
        // lock.
        swap(state_->value, value);
        ++state_->version;
        state_->wake_all(true);
    }
    // `value` now holds the previous value, destroyed here outside the lock.
}

template <class T>
template <class F>
void WatchSender<T>::send_modify(F&& edit) {
    // `edit` runs with the mutex held, so it must not call back into this channel (std::mutex is
    // not recursive). The version rises even when `edit` changes nothing.
    std::lock_guard lock(state_->mutex);
    std::forward<F>(edit)(state_->value);
    ++state_->version;
    state_->wake_all(true);
}

template <class T>
T WatchSender<T>::borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

template <class T>
std::size_t WatchSender<T>::receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
}

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::uint64_t version;
    {
        std::lock_guard lock(state_->mutex);
        // A new receiver starts at the current version, so only later sends count as changes for
        // it.
        version = state_->version;
    }
    return WatchReceiver<T>(state_, version);
}

// --- WatchReceiver ---

template <class T>
WatchReceiver<T>::WatchReceiver(std::shared_ptr<WatchState<T>> state, std::uint64_t seen)
    : state_(std::move(state)), seen_(seen) {
    state_->add_receiver();
}

template <class T>
WatchReceiver<T>::WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    if (state_) state_->add_receiver();
}

template <class T>
WatchReceiver<T>::WatchReceiver(WatchReceiver&& other) noexcept
    : state_(std::move(other.state_)), seen_(other.seen_) {}

template <class T>
WatchReceiver<T>& WatchReceiver<T>::operator=(const WatchReceiver& other) {
    // The temporary copy adds a receiver, and the move-assignment removes this object's old one.
    // The temporary's destructor then does nothing because its state was moved out.
    if (this != &other) *this = WatchReceiver(other);
    return *this;
}

template <class T>
WatchReceiver<T>& WatchReceiver<T>::operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
        if (state_) state_->remove_receiver();
        state_ = std::move(other.state_);
        seen_ = other.seen_;
    }
    return *this;
}

template <class T>
WatchReceiver<T>::~WatchReceiver() {
    if (state_) state_->remove_receiver();
}

template <class T>
T WatchReceiver<T>::borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

template <class T>
T WatchReceiver<T>::borrow_and_mark() {
    std::lock_guard lock(state_->mutex);
    // The version and the value are read under one lock, so the mark matches exactly the value
    // returned, and a send cannot slip in between them.
    seen_ = state_->version;
    return state_->value;
}

template <class T>
std::uint64_t WatchReceiver<T>::version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
}

template <class T>
bool WatchReceiver<T>::has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version > seen_;
}

template <class T>
void WatchReceiver<T>::mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
}

template <class T>
Task<bool> WatchReceiver<T>::changed() {
    // The initiation is a named local: g++ 12 destroys some temporaries of a co_await expression twice.
    auto initiate = [state = state_, seen = seen_](auto handler) { state->start_changed(std::move(handler), seen); };
    co_return co_await net::async_initiate<const net::use_awaitable_t<>&, void(detail::sys::error_code, bool)>(
        std::move(initiate), net::use_awaitable);
}

template <class T>
bool WatchReceiver<T>::sender_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_alive;
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto state = std::make_shared<WatchState<T>>(std::move(initial));
    // The receiver starts at seen 0, equal to the initial version, so its first `changed` waits
    // for the first send.
    return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace base::async
