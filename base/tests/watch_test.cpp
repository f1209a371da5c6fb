/*
 * Tests the watch channel. Every send bumps a version, and each receiver remembers the version it
 * last marked seen. Sender and receivers share the value, its version, a live-receiver count and
 * the sender's liveness. changed() waits for a version newer than the one seen without marking it;
 * borrow_and_mark or mark_seen must follow, or the next changed() returns at once. Reads from
 * plain threads and races against timers are checked too.
 */
#include "base/async/watch.hpp"

#include <atomic>
#include <string>
#include <thread>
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

TEST(Watch, VersionsCountEverySendAndReceiversRememberWhatTheySaw) {
    // The version starts at 0, and has_changed compares it with the version this receiver last
    // marked.
    auto [tx, rx] = async::make_watch<std::string>("initial");
    EXPECT_EQ(rx.version(), 0u);
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(rx.borrow(), "initial");

    // send bumps the version even when the new value equals the old one.
    tx.send("initial");  // equal values count too
    EXPECT_EQ(rx.version(), 1u);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.borrow(), "initial");
    EXPECT_TRUE(rx.has_changed()) << "borrow must not mark";
    EXPECT_EQ(rx.borrow_and_mark(), "initial");
    EXPECT_FALSE(rx.has_changed());

    tx.send_modify([](std::string& value) { value += " edited"; });
    EXPECT_EQ(tx.borrow(), "initial edited");
    EXPECT_EQ(rx.version(), 2u);
    // A copy carries rx's seen version (1), then the two track separately: marking rx leaves the
    // copy reporting a change.
    auto copy = rx;  // has seen what rx has seen: version 1
    EXPECT_TRUE(copy.has_changed());
    rx.mark_seen();
    EXPECT_FALSE(rx.has_changed());
    EXPECT_TRUE(copy.has_changed());
    // subscribe starts at the current version (2), so it reports nothing new.
    auto late = tx.subscribe();  // starts at the current version
    EXPECT_FALSE(late.has_changed());
    EXPECT_EQ(late.borrow(), "initial edited");
}

// The count rises for copies and subscriptions but not for moves, since a moved-from receiver
// stops counting. Assignment drops one receiver and takes another, so the total is unchanged.
TEST(Watch, ReceiverCountFollowsLiveReceivers) {
    auto [tx, rx] = async::make_watch(0);
    EXPECT_EQ(tx.receiver_count(), 1u);
    {
        auto copy = rx;
        auto subscribed = tx.subscribe();
        EXPECT_EQ(tx.receiver_count(), 3u);
        auto moved = std::move(copy);
        EXPECT_EQ(tx.receiver_count(), 3u);
        subscribed = moved;  // assignment gives up one receiver and takes another
        EXPECT_EQ(tx.receiver_count(), 3u);
    }
    EXPECT_EQ(tx.receiver_count(), 1u);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    // With no receivers, send still replaces the value.
    tx.send(5);  // sending with nobody listening is fine
    EXPECT_EQ(tx.borrow(), 5);
}

// Takes a pointer so the test's own receiver is the one checked, and later marked.
async::Task<bool> changed_of(async::WatchReceiver<int>* rx) { co_return co_await rx->changed(); }

async::Task<void> count_wakeups(async::WatchReceiver<int> rx, std::atomic<int>* wakeups, std::atomic<bool>* ended) {
    for (;;) {
        const bool changed = co_await rx.changed();
        if (!changed) break;
        // Marking is needed because changed() does not mark; without it the loop would wake again
        // at once for the same version.
        rx.mark_seen();
        wakeups->fetch_add(1);
    }
    ended->store(true);
}

TEST(Watch, ChangedWakesForEveryVersionEvenEqualValuesAndEndsWithTheSender) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_watch(7);
    std::atomic<int> wakeups{0};
    std::atomic<bool> ended{false};
    // rx is copied into the task, so the watcher's seen version and the test's rx are independent.
    rt.spawn(count_wakeups(rx, &wakeups, &ended), "watcher");
    // The sleep gives the watcher time to park; no wakeup yet shows changed() needs a send.
    rt.block_on(async::sleep_for(10ms));
    EXPECT_EQ(wakeups.load(), 0);
    tx.send(7);
    EXPECT_TRUE(eventually([&] { return wakeups.load() == 1; }));
    tx.send(7);
    EXPECT_TRUE(eventually([&] { return wakeups.load() == 2; }));
    EXPECT_FALSE(ended.load());

    // A version sent just before the sender goes is still seen; then changed yields false.
    EXPECT_TRUE(rt.block_on(changed_of(&rx)));
    tx.send(8);
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.sender_alive());
    EXPECT_TRUE(rt.block_on(changed_of(&rx)));
    EXPECT_EQ(rx.borrow_and_mark(), 8);
    EXPECT_FALSE(rt.block_on(changed_of(&rx)));
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

// Races changed() against a 1ms timer. The variant's index is 0 when changed() won and 1 when the
// timer did; the loser is cancelled.
async::Task<int> changed_or_timeout(async::WatchReceiver<int>* rx) {
    net::steady_timer timer(co_await net::this_coro::executor, 1ms);
    auto result = co_await (rx->changed() || timer.async_wait(net::use_awaitable));
    co_return static_cast<int>(result.index());
}

TEST(Watch, ACancelledChangedLeavesTheReceiverAsItWas) {
    async::Runtime rt(2, "test");
    auto [tx, rx] = async::make_watch(1);
    // Nothing was sent, so the timer wins. The cancelled changed() must leave rx as it was, which
    // the next lines check.
    EXPECT_EQ(rt.block_on(changed_or_timeout(&rx)), 1);
    tx.send(2);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rt.block_on(changed_or_timeout(&rx)), 0);
    EXPECT_TRUE(rx.has_changed()) << "changed must not mark";
}

TEST(Watch, APlainThreadPollsWithoutWaiting) {
    auto [tx, rx] = async::make_watch(std::vector<int>{0});
    constexpr int last = 2000;
    std::thread sender([tx = std::move(tx)]() mutable {
        // Value i is a vector of i % 7 + 1 copies of i; for example, 9 gives three 9s. A read with
        // another size is a torn value.
        for (int i = 1; i <= last; ++i) tx.send(std::vector<int>(static_cast<std::size_t>(i % 7 + 1), i));
    });
    // The way a UI tick reads a snapshot: only when the version moved, newest value only, never older than before.
    int newest = 0;
    int reads = 0;
    // The deadline bounds the loop if the last value never arrives.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (newest != last && std::chrono::steady_clock::now() < deadline) {
        if (!rx.has_changed()) {
            std::this_thread::yield();
            continue;
        }
        const auto value = rx.borrow_and_mark();  // value and version together, under one lock
        ASSERT_EQ(value.size(), static_cast<std::size_t>(value.front() % 7 + 1)) << "torn value";
        // Values may be skipped but never go backwards.
        ASSERT_GE(value.front(), newest);
        newest = value.front();
        ++reads;
    }
    sender.join();
    EXPECT_EQ(newest, last);
    EXPECT_GT(reads, 0);
    EXPECT_FALSE(rx.has_changed());
    // One version per send gives exactly 2000. The sender lived in the thread's lambda, so it is
    // gone after join.
    EXPECT_EQ(rx.version(), static_cast<std::uint64_t>(last));
    EXPECT_FALSE(rx.sender_alive());
}

}  // namespace
