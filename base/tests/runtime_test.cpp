/*
 * Tests for async::Runtime and run_blocking, each building its own runtime and driving coroutines
 * through block_on or spawn. block_on must hand back a task's value or rethrow its exception.
 * spawn must log an exception that escapes a task and keep its workers running. run_blocking must
 * run its function on a thread other than the workers and the caller, then resume the coroutine on
 * its strand. Destroying the runtime must unwind tasks that are still parked, so the queue ends
 * they own are released.
 */
#include "base/async/runtime.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "base/testing/eventually.hpp"

#include "base/async/queue.hpp"
#include "base/log.hpp"

namespace {

namespace async = base::async;
namespace net = boost::asio;
using namespace std::chrono_literals;
using base::testing::eventually;

async::Task<int> answer() { co_return 42; }

// The co_return makes this a coroutine, so the throw belongs to the task body, and block_on is
// expected to rethrow it with its type kept.
async::Task<int> throws_logic() {
    throw std::logic_error("bad state");
    co_return 0;
}

TEST(Runtime, BlockOnReturnsTheResultOrRethrows) {
    async::Runtime rt(2, "test");
    EXPECT_EQ(rt.block_on(answer()), 42);
    EXPECT_THROW(rt.block_on(throws_logic()), std::logic_error);
}

TEST(Runtime, SleepForWaitsAtLeastTheDuration) {
    async::Runtime rt(1, "test");
    const auto start = std::chrono::steady_clock::now();
    rt.block_on(async::sleep_for(20ms));
    // Only a lower bound is checked, because scheduling may wake the task later than 20ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// The sleep lets the exception leave the task after a suspension, while it runs on a worker, not
// inside the spawn call.
async::Task<void> fails(std::string message) {
    co_await async::sleep_for(1ms);
    throw std::runtime_error(message);
}

TEST(Runtime, SpawnLogsWhatEscapesATask) {
    base::log::Capture capture;
    async::Runtime rt(2, "test");
    rt.spawn(fails("socket closed"), "feed Binance", "veltrano_core::feeds");
    // spawn returns before the task fails, so the log is polled. The expected text is the name
    // given to spawn, " failed: ", then what(), at error level under the given target.
    EXPECT_TRUE(eventually([&] {
        return capture.contains(base::log::Level::error, "veltrano_core::feeds", "feed Binance failed: socket closed");
    }));
    // The workers survive it.
    EXPECT_EQ(rt.block_on(answer()), 42);
}

using WorkerStrand = net::strand<net::io_context::executor_type>;

// Reports the thread the blocking function ran on, and whether the coroutine is on its strand
// after resuming. target<WorkerStrand>() expects the coroutine's executor to be a strand over the
// io_context executor.
async::Task<std::pair<int, bool>> blocking_sum(std::thread::id* ran_on) {
    const auto result = co_await async::run_blocking([ran_on] {
        *ran_on = std::this_thread::get_id();
        return 40 + 2;
    });
    const auto executor = co_await net::this_coro::executor;
    co_return std::pair{result, executor.target<WorkerStrand>()->running_in_this_thread()};
}

async::Task<std::thread::id> worker_id() { co_return std::this_thread::get_id(); }

TEST(RunBlocking, RunsOffTheWorkersAndResumesOnTheCallersStrand) {
    async::Runtime rt(1, "test");
    std::thread::id ran_on;
    const auto [result, on_strand] = rt.block_on(blocking_sum(&ran_on));
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(on_strand);
    // The function's thread must differ both from a thread that runs tasks and from this test
    // thread, which is blocked in block_on.
    EXPECT_NE(ran_on, rt.block_on(worker_id()));
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

async::Task<void> blocking_throws() {
    co_await async::run_blocking([]() -> void { throw std::invalid_argument("no such key"); });
}

// The unique_ptr capture makes the job move-only, so this shows that run_blocking accepts
// functions that cannot be copied.
async::Task<std::string> blocking_move_only() {
    auto owned = std::make_unique<std::string>("moved");
    // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
    auto job = [owned = std::move(owned)] { return *owned; };
    co_return co_await async::run_blocking(std::move(job));
}

TEST(RunBlocking, RethrowsInTheCallerAndTakesMoveOnlyFunctions) {
    async::Runtime rt(2, "test");
    // try/catch is used here instead of EXPECT_THROW so the message can be checked as well as the
    // type.
    try {
        rt.block_on(blocking_throws());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "no such key");
    }
    EXPECT_EQ(rt.block_on(blocking_move_only()), "moved");
}

// Sets the flag before parking. Nothing is ever sent, so recv never completes and the task stays
// parked until the runtime goes away.
async::Task<void> waits_forever(async::QueueReceiver<int> rx, std::atomic<bool>* started) {
    started->store(true);
    co_await rx.recv();
}

TEST(Runtime, DestructionCancelsParkedTasksSoTheyLetGoOfTheirChannels) {
    auto [tx, rx] = async::make_queue<int>(1);
    std::atomic<bool> started{false};
    {
        async::Runtime rt(2, "test");
        rt.spawn(waits_forever(std::move(rx), &started), "parked");
        // ASSERT, so the runtime is only destroyed once the task surely holds the receiver and is
        // parked on it.
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        EXPECT_FALSE(tx.is_closed());
    }
    // The task unwound and dropped its receiver; nothing of the runtime is left in the queue.
    EXPECT_TRUE(tx.is_closed());
    // With every receiver gone, try_send reports closed instead of queuing the value.
    EXPECT_EQ(tx.try_send(1), async::TrySend::closed);
}

}  // namespace
