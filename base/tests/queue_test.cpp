/*
 * Tests the bounded async queue. make_queue gives a sender and a receiver that share one buffer:
 * try_send and try_recv return at once, while the send and recv coroutines suspend while the queue
 * is full or empty, and a two-thread Runtime runs them. A queue ends for senders when the receiver
 * closes or goes away, and for the receiver when every sender has gone and the buffer is drained.
 * The cancellation tests race send and recv against timers with `||` and then check that every
 * value arrives exactly once and in order.
 */
#include "base/async/queue.hpp"

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "base/testing/eventually.hpp"

namespace {

namespace async = base::async;
namespace net = boost::asio;
using namespace std::chrono_literals;
using base::testing::eventually;
using namespace boost::asio::experimental::awaitable_operators;

// A value with an owning member, so that a value lost, duplicated or destroyed twice shows under ASan.
using Text = std::string;
// Gives each index its own heap-backed string, so both order and loss show in equality checks.
Text text(int i) { return "value number " + std::to_string(i) + " with heap storage"; }

// With capacity 2, two sends succeed and a third reports full; one recv frees a slot, and values
// still come out in send order: 0, 1, 3. A capacity of 0 throws.
TEST(Queue, TrySendFillsToCapacityThenReportsFullOrClosed) {
    auto [tx, rx] = async::make_queue<Text>(2);
    const async::TrySend expected[] = {async::TrySend::sent, async::TrySend::sent, async::TrySend::full};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.try_send(text(i)), expected[i]) << i;
    EXPECT_EQ(rx.try_recv(), text(0));
    EXPECT_EQ(tx.try_send(text(3)), async::TrySend::sent);
    EXPECT_EQ(rx.try_recv(), text(1));
    EXPECT_EQ(rx.try_recv(), text(3));
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_FALSE(tx.is_closed());
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send(text(4)), async::TrySend::closed);
    EXPECT_THROW(async::make_queue<int>(0), std::invalid_argument);
}

// Takes the sender by value, so the task holds its own sender; outcome becomes 1 when sent and 2
// when refused.
async::Task<void> send_one(async::QueueSender<Text> tx, Text value, std::atomic<int>* outcome) {
    const bool sent = co_await tx.send(std::move(value));
    outcome->store(sent ? 1 : 2);
}

// Takes the receiver by pointer, so the caller keeps it across several block_on calls.
async::Task<std::optional<Text>> recv_one(async::QueueReceiver<Text>* rx) { co_return co_await rx->recv(); }

// The single slot is filled first, so the spawned send must suspend; the 20 ms sleep gives it time
// to park before the checks.
TEST(Queue, SendWaitsForRoomAndResumesWhenTheReceiverTakesOne) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(1);
    ASSERT_EQ(tx.try_send(text(1)), async::TrySend::sent);
    std::atomic<int> outcome{0};
    rt.spawn(send_one(tx, text(2), &outcome), "sender");
    rt.block_on(async::sleep_for(20ms));
    EXPECT_EQ(outcome.load(), 0) << "send returned while the queue was full";
    // A waiting sender keeps its turn: try_send may not overtake it.
    EXPECT_EQ(tx.try_send(text(3)), async::TrySend::full);
    EXPECT_EQ(rt.block_on(recv_one(&rx)), text(1));
    // The parked sender's value enters the freed slot and is the next one out.
    EXPECT_EQ(rt.block_on(recv_one(&rx)), text(2));
    // The sender resumes on a runtime thread, so its outcome is polled rather than read at once.
    EXPECT_TRUE(eventually([&] { return outcome.load() == 1; }));
}

// Values queued before the last sender goes are still delivered; after that every recv gives
// nullopt, not only the first.
TEST(Queue, LastSenderGoneEndsRecvAfterTheQueuedValues) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(4);
    ASSERT_EQ(tx.try_send(text(1)), async::TrySend::sent);
    ASSERT_EQ(tx.try_send(text(2)), async::TrySend::sent);
    {
        // The copy, the moved-to sender and the moved-from tx all end here, and the sender count
        // must reach zero exactly once.
        auto copy = tx;
        auto moved = std::move(tx);
    }  // every sender is gone now
    EXPECT_EQ(rt.block_on(recv_one(&rx)), text(1));
    EXPECT_EQ(rt.block_on(recv_one(&rx)), text(2));
    EXPECT_EQ(rt.block_on(recv_one(&rx)), std::nullopt);
    EXPECT_EQ(rt.block_on(recv_one(&rx)), std::nullopt);
}

async::Task<void> recv_into(async::QueueReceiver<Text> rx, std::atomic<int>* outcome) {
    auto value = co_await rx.recv();
    outcome->store(value ? 1 : 2);
}

// The receiver is moved into the task, so recv is already waiting while senders are copied,
// reassigned and dropped.
TEST(Queue, AWaitingRecvEndsWhenTheLastSenderGoesNotBefore) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(4);
    std::atomic<int> outcome{0};
    rt.spawn(recv_into(std::move(rx), &outcome), "receiver");
    auto other = tx;
    tx = async::QueueSender<Text>(other);  // reassignment keeps the count right
    {
        auto dropped = std::move(tx);
    }
    rt.block_on(async::sleep_for(20ms));
    // One sender, other, is still alive, so recv must still be waiting.
    EXPECT_EQ(outcome.load(), 0) << "recv ended while a sender was alive";
    { auto last = std::move(other); }
    // Outcome 2 means recv returned nullopt, once the last sender was dropped.
    EXPECT_TRUE(eventually([&] { return outcome.load() == 2; }));
}

// Both senders park on a full queue of capacity 1; dropping the receiver must wake each of them
// with false, and a send started afterwards fails at once.
TEST(Queue, ReceiverGoneWakesWaitingSendersWithFalse) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(1);
    ASSERT_EQ(tx.try_send(text(0)), async::TrySend::sent);
    std::atomic<int> first{0}, second{0};
    rt.spawn(send_one(tx, text(1), &first), "sender 1");
    rt.spawn(send_one(tx, text(2), &second), "sender 2");
    rt.block_on(async::sleep_for(20ms));
    EXPECT_EQ(first.load() + second.load(), 0);
    { auto gone = std::move(rx); }
    EXPECT_TRUE(eventually([&] { return first.load() == 2 && second.load() == 2; }));
    EXPECT_TRUE(tx.is_closed());
    std::atomic<int> late{0};
    rt.spawn(send_one(tx, text(3), &late), "late sender");
    EXPECT_TRUE(eventually([&] { return late.load() == 2; }));
}

// close only refuses new sends: the value already queued is delivered, and then recv ends even
// though tx is alive.
TEST(Queue, CloseStopsSendersButKeepsTheQueuedValues) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(2);
    ASSERT_EQ(tx.try_send(text(1)), async::TrySend::sent);
    rx.close();
    EXPECT_EQ(tx.try_send(text(2)), async::TrySend::closed);
    EXPECT_EQ(rt.block_on(recv_one(&rx)), text(1));
    EXPECT_EQ(rt.block_on(recv_one(&rx)), std::nullopt) << "closed and empty, though a sender lives";
}

// --- cancellation by `||` with a timer ---

constexpr int stress_values = 2000;

// A short timer that serves as the other side of each `||` race.
async::Task<void> wait_micros(int micros) {
    net::steady_timer timer(co_await net::this_coro::executor, std::chrono::microseconds(micros));
    co_await timer.async_wait(net::use_awaitable);
}

// Sends 0..n-1, each one raced against a short timer and retried when the timer won.
async::Task<void> racing_producer(async::QueueSender<Text> tx, std::atomic<int>* send_timeouts) {
    // Fixed seeds make the 0 to 39 microsecond timer lengths the same in every run.
    std::minstd_rand random(7);
    for (int i = 0; i < stress_values;) {
        // `||` resumes with the first operation to finish and cancels the other. When the timer
        // wins, i stays the same and text(i) is sent again, so a cancelled send that had still
        // queued its value would show up as a duplicate.
        auto result = co_await (tx.send(text(i)) || wait_micros(static_cast<int>(random() % 40)));
        if (result.index() == 0) {
            if (!std::get<0>(result)) co_return;  // receiver gone
            ++i;
        } else {
            send_timeouts->fetch_add(1);
        }
    }
}

// What the racing consumer collected, plus how many times its timer won.
struct StressResult {
    std::vector<Text> received;
    int recv_timeouts = 0;
};

// Index 1 means the timer won; an empty value means every sender is gone and the queue is drained.
async::Task<StressResult> racing_consumer(async::QueueReceiver<Text> rx) {
    StressResult result;
    std::minstd_rand random(11);
    for (;;) {
        auto got = co_await (rx.recv() || wait_micros(static_cast<int>(random() % 40)));
        if (got.index() == 1) {
            ++result.recv_timeouts;
            continue;
        }
        auto& value = std::get<0>(got);
        if (!value) break;
        result.received.push_back(std::move(*value));
    }
    co_return result;
}

// The 2000 values must arrive exactly once and in order, through a queue of capacity 4 where both
// sides are interrupted by timers.
TEST(QueueCancellation, RacingRecvAndSendAgainstTimersLosesAndAddsNothing) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(4);
    std::atomic<int> send_timeouts{0};
    rt.spawn(racing_producer(std::move(tx), &send_timeouts), "producer");
    const auto result = rt.block_on(racing_consumer(std::move(rx)));
    ASSERT_EQ(result.received.size(), static_cast<std::size_t>(stress_values));
    for (int i = 0; i < stress_values; ++i) {
        ASSERT_EQ(result.received[static_cast<std::size_t>(i)], text(i)) << "at " << i;
    }
    // The races did happen on both sides (otherwise this test proves nothing).
    EXPECT_GT(result.recv_timeouts, 0);
    // Both counts being above zero shows that the timers really cut into sends and receives.
    EXPECT_GT(send_timeouts.load(), 0);
}

// The market actor's shape: one loop selecting over two queues and a tick timer.
async::Task<void> plain_producer(async::QueueSender<Text> tx, int count) {
    // Stops early if the receiver is gone; every 50th value is followed by a 3 ms pause.
    for (int i = 0; i < count; ++i) {
        const bool sent = co_await tx.send(text(i));
        if (!sent) co_return;
        // Pauses now and then, so that the loop also finds both queues empty and the timer wins some races.
        if (i % 50 == 49) co_await wait_micros(3000);
    }
}

// The values from each queue in arrival order, and how many times the tick won.
struct SelectResult {
    std::vector<Text> events, commands;
    int ticks = 0;
};

// Races both recvs and the tick while both queues are open. Once one queue ends, its recv would
// finish at once with nullopt on every later call, so the loop waits on the other queue alone
// until that one ends too.
async::Task<SelectResult> select_loop(async::QueueReceiver<Text> events, async::QueueReceiver<Text> commands) {
    SelectResult result;
    net::steady_timer tick(co_await net::this_coro::executor);
    bool events_open = true, commands_open = true;
    while (events_open || commands_open) {
        // The tick lasts 100 to 129 microseconds, varying with how many events have arrived so
        // far.
        tick.expires_after(std::chrono::microseconds(100 + result.events.size() % 30));
        if (events_open && commands_open) {
            auto got = co_await (events.recv() || commands.recv() || tick.async_wait(net::use_awaitable));
            if (got.index() == 0) {
                auto& value = std::get<0>(got);
                if (value) result.events.push_back(std::move(*value));
                else events_open = false;
            } else if (got.index() == 1) {
                auto& value = std::get<1>(got);
                if (value) result.commands.push_back(std::move(*value));
                else commands_open = false;
            } else {
                ++result.ticks;
            }
        } else {
            // Picks the queue that is still open and the list its values go to.
            auto& open_one = events_open ? events : commands;
            auto& into = events_open ? result.events : result.commands;
            auto value = co_await open_one.recv();
            if (value) into.push_back(std::move(*value));
            else (events_open ? events_open : commands_open) = false;
        }
    }
    co_return result;
}

// The queues have different capacities, 8 and 2, and each stream of 1000 must still arrive whole
// and in order.
TEST(QueueCancellation, SelectingOverTwoQueuesAndATimerKeepsBothStreamsWhole) {
    async::Runtime rt(2, "test");
    constexpr int count = 1000;
    auto [event_tx, event_rx] = async::make_queue<Text>(8);
    auto [command_tx, command_rx] = async::make_queue<Text>(2);
    rt.spawn(plain_producer(std::move(event_tx), count), "events");
    rt.spawn(plain_producer(std::move(command_tx), count), "commands");
    const auto result = rt.block_on(select_loop(std::move(event_rx), std::move(command_rx)));
    ASSERT_EQ(result.events.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(result.commands.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(result.events[static_cast<std::size_t>(i)], text(i));
        ASSERT_EQ(result.commands[static_cast<std::size_t>(i)], text(i));
    }
    // How often the timer wins depends on the machine's load, so it is not asserted; the value races happen in
    // every run (before the cancellation fix this lost a value in about every second run).
}

// Returns 0 if recv finished first and 1 if the 1 ms timer did.
async::Task<int> recv_or_timeout(async::QueueReceiver<Text>* rx) {
    auto got = co_await (rx->recv() || wait_micros(1000));
    co_return static_cast<int>(got.index());
}

// On an empty queue the timer wins; the cancelled recv must not stay registered and take the next
// value, so try_recv must be the one to get text(5).
TEST(QueueCancellation, ATimedOutRecvLeavesNoWaiterBehind) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_queue<Text>(2);
    EXPECT_EQ(rt.block_on(recv_or_timeout(&rx)), 1);
    // A value sent now stays in the queue for the next recv, not for the abandoned one.
    ASSERT_EQ(tx.try_send(text(5)), async::TrySend::sent);
    EXPECT_EQ(rx.try_recv(), text(5));
}

}  // namespace
