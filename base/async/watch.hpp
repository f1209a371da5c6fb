#pragma once
// A latest-value channel: one sender replaces the value, any number of receivers read the newest one.
//
// - `make_watch<T>(initial)` returns the sender and a first receiver; receivers are copyable (a copy is a new
//   receiver that has seen what its original had seen) and `sender.subscribe()` makes more.
// - Every `send` replaces the value and moves the version by one, also when the value is equal, and wakes every
//   receiver waiting in `changed`. Sending works with no receiver left; `receiver_count` tells how many there are.
// - A receiver remembers the version it has seen: `borrow` gives a copy of the newest value, `borrow_and_mark` also
//   marks it seen, `has_changed` tells whether a newer version exists, and `changed` waits for one; `changed` yields
//   false once the sender is gone and nothing newer is left to see.
// - Thread-safe; `version`, `borrow` and `has_changed` never wait, so a UI thread can poll them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/async/runtime.hpp"

namespace base::async {

template <class T>
struct WatchState;  // shared by the two ends; defined with the implementation

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
public:
    WatchSender(WatchSender&&) noexcept;
    WatchSender& operator=(WatchSender&&) noexcept;
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender();  // receivers see the sender gone

    void send(T value);
    // Edits the value in place under the channel's lock, then counts as a send.
    template <class F>
    void send_modify(F&& edit);
    // A copy of the current value.
    T borrow() const;
    std::size_t receiver_count() const;
    WatchReceiver<T> subscribe() const;

private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
    explicit WatchSender(std::shared_ptr<WatchState<T>> state);
    std::shared_ptr<WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
public:
    WatchReceiver(const WatchReceiver&);
    WatchReceiver(WatchReceiver&&) noexcept;
    WatchReceiver& operator=(const WatchReceiver&);
    WatchReceiver& operator=(WatchReceiver&&) noexcept;
    ~WatchReceiver();

    T borrow() const;
    T borrow_and_mark();
    // The newest version in the channel (0 for the initial value).
    std::uint64_t version() const;
    bool has_changed() const;
    void mark_seen();
    // Waits until a version newer than the one seen exists (true) or the sender is gone with nothing newer (false).
    // Does not mark it seen. Cancellation-safe.
    Task<bool> changed();
    bool sender_alive() const;

private:
    friend class WatchSender<T>;
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
    // Registers a new receiver that has seen `seen`.
    WatchReceiver(std::shared_ptr<WatchState<T>> state, std::uint64_t seen);
    std::shared_ptr<WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial);

}  // namespace base::async

#include "base/async/detail/watch_impl.hpp"
