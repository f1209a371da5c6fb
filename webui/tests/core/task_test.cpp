// Tasks on the loop: sleep, the catch-up interval, values from other threads, and cancellation at unmount.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace webui {
namespace {

using namespace std::chrono_literals;

// Both fields are shared_ptrs, so the copy the test provides, the copy use_context returns and the
// copy the task captures all write to one vector and read one start time. The defaulted equality
// compares the pointers, not what they point to.
struct Ticks {
    std::shared_ptr<std::vector<long>> at = std::make_shared<std::vector<long>>();  // ms since mount
    std::shared_ptr<Instant> start = std::make_shared<Instant>();
    friend bool operator==(const Ticks&, const Ticks&) = default;
};

// On mount, starts one task that awaits a 100 ms Interval forever and records, for each tick, the
// whole milliseconds since *t.start.
Node Poller() {
    auto t = use_context<Ticks>();
    use_task([t]() -> Task<> {
        Interval every(100ms);
        for (;;) {
            Instant due = co_await every.tick();
            (void)due;
            // The time comes from the loop's clock, not from the tick's due time. So ticks that
            // catch up after a stall record when they actually ran (600), not when they were due.
            t.at->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current()->now() - *t.start).count());
        }
    });
    return el("p").text("polling");
}

// Poller sits behind a wrapper that renders it only while `shown` is true, so setting `shown` to
// false later unmounts it and its task.
TEST(Tasks, IntervalTicksAtOnceThenEveryPeriodAndCatchesUpAfterAStall) {
    memory::Harness h;
    Ticks t;
    *t.start = h.loop().now();
    Signal<bool> shown(true);
    h.provide(t);
    h.provide(shown);
    // The unary + turns the captureless lambda into a plain function pointer for component().
    h.mount(component(+[]() -> Node { return use_context<Signal<bool>>().get() ? component(Poller) : empty(); }));
    EXPECT_EQ(*t.at, (std::vector<long>{0})) << "the first tick comes at once";
    // At 250 ms the ticks due at 100 and 200 have run; the one due at 300 has not.
    h.advance(250ms);
    EXPECT_EQ(*t.at, (std::vector<long>{0, 100, 200}));
    // The UI thread is busy for 350 ms: the ticks due at 300, 400, 500 and 600 all complete when it is free again.
    h.loop().stall(350ms);
    h.settle();
    // Each of the four missed ticks runs once at 600. None is skipped or merged.
    EXPECT_EQ(*t.at, (std::vector<long>{0, 100, 200, 600, 600, 600, 600}));
    // 600 + 150 = 750 passes the next due time on the original grid, 700, so exactly one more tick
    // runs.
    h.advance(150ms);  // back on the original schedule: 700, not 700 + the stall
    EXPECT_EQ(*t.at, (std::vector<long>{0, 100, 200, 600, 600, 600, 600, 700}));

    // Unmount: the task is destroyed where it waits and its timer is gone.
    shown.set(false);
    h.settle();
    // Zero pending timers means destroying the task where it waited also removed the timer behind
    // its tick.
    EXPECT_EQ(h.loop().pending_timers(), 0u);
    h.advance(1s);
    // Eight entries: nothing ran during the extra second.
    EXPECT_EQ(t.at->size(), 8u);
}

struct CopyRowProps {
    std::string name;
    friend bool operator==(const CopyRowProps&, const CopyRowProps&) = default;
};
// Label: no value gives "Copy", true gives "Copied", false gives "Failed". Each click sets the
// state from the clipboard result and spawns its own reset task on the component's scope, so two
// clicks give two overlapping tasks.
Node CopyRow(const CopyRowProps& p) {
    auto state = use_signal<std::optional<bool>>(std::nullopt);
    auto scope = use_scope();
    std::string label = !state.get() ? "Copy" : (*state.get() ? "Copied" : "Failed");
    // Copied so the handler owns the name rather than referring into props.
    std::string name = p.name;
    return el("li").key(p.name).add(el("button").on_click([state, scope, name] {
        state.set(write_clipboard(name).has_value());
        scope.spawn([state]() -> Task<> {
            co_await sleep(1500ms);
            state.set(std::nullopt);
        });
    }).text(label));
}

TEST(Tasks, TasksSpawnedFromHandlersOverlapAndDieWithTheirRow) {
    memory::Harness h;
    Signal<std::vector<std::string>> rows(std::vector<std::string>{"A", "B"});
    h.provide(rows);
    h.mount(component(+[]() -> Node {
        std::vector<Node> items;
        for (auto& r : use_context<Signal<std::vector<std::string>>>().get())
            items.push_back(component(CopyRow, CopyRowProps{r}).key(r));
        return el("ul").add(std::move(items));
    }));
    // The unsupported selector makes click report false, and the next check shows nothing changed.
    EXPECT_FALSE(h.click("li:first-child button")) << "pseudo-classes are not supported";
    EXPECT_EQ(h.page().text("ul"), "CopyCopy");
    // The first matching button is row A's, as the clipboard check confirms.
    h.click("ul > li button");
    EXPECT_EQ(h.page().text("ul"), "CopiedCopy");
    EXPECT_EQ(h.clipboard(), (std::vector<std::string>{"A"}));
    h.advance(1000ms);
    h.fail_clipboard("no clipboard here");
    h.click("ul > li button");
    EXPECT_EQ(h.page().text("ul"), "FailedCopy");
    // The first click's task wakes at 1500 ms and clears the state, even though the second click's
    // task will not wake until 2500 ms.
    h.advance(500ms);  // 1.5 s after the first click: its task empties the state
    EXPECT_EQ(h.page().text("ul"), "CopyCopy");

    // A row that leaves takes its pending reset with it.
    h.fail_clipboard(std::nullopt);
    h.click("ul > li button");
    // Row A leaves while its reset task sleeps. No timers remain afterwards, so that task went
    // with the row.
    rows.set({"B"});
    h.settle();
    EXPECT_EQ(h.loop().pending_timers(), 0u);
}

TEST(Tasks, WorkOnAnotherThreadComesBackToTheUiThread) {
    memory::Harness h;
    // Static so the captureless lambdas can reach them.
    static std::thread::id ui_thread;
    static std::thread::id worker_thread;
    ui_thread = std::this_thread::get_id();
    h.mount(component(+[]() -> Node {
        auto result = use_signal(std::string("waiting"));
        use_task([result]() -> Task<> {
            auto compute = [owned = std::string("4") + "2"] {  // a capture that owns memory
                worker_thread = std::this_thread::get_id();
                return owned;
            };
            // The callable runs on a worker thread; the coroutine then resumes on the UI thread,
            // which the next line checks.
            std::string v = co_await on_worker(std::move(compute));
            EXPECT_EQ(std::this_thread::get_id(), ui_thread);
            result.set("got " + v);
            try {
                // The worker's exception is rethrown at the co_await, back on the UI thread, where
                // it can be caught.
                co_await on_worker([]() -> int { throw std::runtime_error("boom"); });
            } catch (const std::runtime_error& e) {
                result.set(result.peek() + ", then " + e.what());
            }
        });
        return el("p").text(result.get());
    }));
    // Waits at most twice, once per worker hop, stopping early once the page shows the final text.
    for (int i = 0; i < 2 && h.html() != "<p>got 42, then boom</p>"; ++i) ASSERT_TRUE(h.wait_for_other_threads());
    EXPECT_EQ(h.html(), "<p>got 42, then boom</p>");
    EXPECT_NE(worker_thread, ui_thread);
}

TEST(Tasks, OneshotReceiverSeesTheValueOrTheSendersEnd) {
    memory::Harness h;
    static std::optional<OneshotSender<int>> keep;
    // Static so the captureless lambdas can reach it, and cleared because its contents outlive a
    // single run of the test.
    static std::vector<std::string> got;
    got.clear();
    h.mount(component(+[]() -> Node {
        use_task([]() -> Task<> {
            auto [tx, rx] = oneshot<int>();
            std::thread([tx = std::move(tx)]() mutable { tx.send(5); }).detach();
            auto v = co_await rx;
            got.push_back(v ? std::to_string(*v) : "none");
            auto [tx2, rx2] = oneshot<int>();
            // The sender is moved into a local and destroyed without sending. The receiver then
            // gets an empty optional.
            std::thread([tx2 = std::move(tx2)]() mutable { auto gone = std::move(tx2); }).detach();
            auto w = co_await rx2;
            got.push_back(w ? std::to_string(*w) : "none");
        });
        return empty();
    }));
    for (int i = 0; i < 2 && got.size() < 2; ++i) ASSERT_TRUE(h.wait_for_other_threads());
    EXPECT_EQ(got, (std::vector<std::string>{"5", "none"}));
}

TEST(Tasks, AResultArrivingAfterUnmountIsDropped) {
    memory::Harness h;
    static std::atomic<bool> release{false};
    static bool resumed = false;
    release = false;
    resumed = false;
    Signal<bool> shown(true);
    h.provide(shown);
    h.mount(component(+[]() -> Node {
        if (!use_context<Signal<bool>>().get()) return empty();
        return component(+[]() -> Node {
            use_task([]() -> Task<> {
                co_await on_worker([] {
                    while (!release) std::this_thread::sleep_for(1ms);
                    return 1;
                });
                resumed = true;
            });
            return el("p").text("busy");
        });
    }));
    shown.set(false);
    h.settle();
    // Released only after the unmount has settled, so the result arrives with no component left to
    // resume.
    release = true;
    h.wait_for_other_threads();
    EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace webui

namespace webui {
namespace {

// After its component unmounts, a kept Scope reports it is no longer alive. A task spawned on it
// never starts, and eval on it returns a channel that has already ended.
TEST(Tasks, SpawningOnAGoneScopeDropsTheTaskUnstarted) {
    memory::Harness h;
    static Scope kept;
    static bool ran = false;
    ran = false;
    Signal<bool> shown(true);
    h.provide(shown);
    h.mount(component(+[]() -> Node {
        if (!use_context<Signal<bool>>().get()) return empty();
        return component(+[]() -> Node {
            kept = use_scope();
            return empty();
        });
    }));
    EXPECT_TRUE(kept.alive());
    shown.set(false);
    h.settle();
    EXPECT_FALSE(kept.alive());
    kept.spawn([]() -> Task<> {
        ran = true;
        co_return;
    });
    h.settle();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(kept.eval("send(1)").ended());
}

}  // namespace
}  // namespace webui
