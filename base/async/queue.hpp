#pragma once
// A bounded multi-producer, single-consumer queue for tasks on the runtime (and plain threads for `try_send`).
//
// - `make_queue<T>(capacity)` returns a sender and the receiver.
// - Senders are copyable; the queue closes for the receiver when the last sender is gone (after the values already
//   queued have been received), and closes for senders when the receiver is gone.
// - `send` waits for room and yields false when the receiver is gone (the value is dropped); `try_send` never waits:
//   Sent, Full or Closed. A `send` that finds room completes without suspending the task.
// - `recv` yields the next value, or nullopt once every sender is gone and the queue is empty.
// - Waiting operations are cancellation-safe: a `recv` cancelled (for example by losing an `||` race of
//   awaitable_operators, or by a cancellation slot) takes no value, and a cancelled `send` puts none in.
// - Thread-safe; waiters resume on their own executors. The cancellation guarantee for `||` needs the waiting task to
//   run on a strand, as every task started by Runtime::spawn, Runtime::block_on or on Runtime::executor() does.
//
// Selecting in a task (each receiver is awaited by one task only):
//     net::steady_timer tick(co_await net::this_coro::executor, 50ms);
//     auto got = co_await (events.recv() || commands.recv() || tick.async_wait(net::use_awaitable));
//     switch (got.index()) { case 0: /* std::get<0>(got): optional event */ ... }

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/runtime.hpp"

namespace base::async {

template <class T>
struct QueueState;  // shared by the two ends; defined with the implementation

enum class TrySend { sent, full, closed };

template <class T>
class QueueReceiver;

template <class T>
class QueueSender {
public:
    QueueSender(const QueueSender&);
    QueueSender(QueueSender&&) noexcept;
    QueueSender& operator=(const QueueSender&);
    QueueSender& operator=(QueueSender&&) noexcept;
    ~QueueSender();

    Task<bool> send(T value) const;
    TrySend try_send(T value) const;
    // The receiver is gone.
    bool is_closed() const;

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(std::size_t);
    explicit QueueSender(std::shared_ptr<QueueState<T>> state);
    std::shared_ptr<QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
public:
    QueueReceiver(QueueReceiver&&) noexcept;
    QueueReceiver& operator=(QueueReceiver&&) noexcept;
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver();  // closes the queue for senders

    Task<std::optional<T>> recv();
    // A queued value without waiting; nullopt when none is queued now.
    std::optional<T> try_recv();
    // Closes the queue for senders; values already queued can still be received.
    void close();

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(std::size_t);
    explicit QueueReceiver(std::shared_ptr<QueueState<T>> state);
    std::shared_ptr<QueueState<T>> state_;
};

// `capacity` is at least 1 (std::invalid_argument otherwise).
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity);

}  // namespace base::async

#include "base/async/detail/queue_impl.hpp"
