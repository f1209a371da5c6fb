// The pattern the root component uses: a UI task ticking every 100 ms copies a latest-value channel's newest value
// into a signal when the channel's version moved; the engine side writes from its own thread.

#include <gtest/gtest.h>

#include <thread>

#include "base/async/watch.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace webui {
namespace {

using namespace std::chrono_literals;

struct Feed {
    base::async::WatchReceiver<std::string> rx;
    friend bool operator==(const Feed& a, const Feed& b) { return &a == &b; }
};

int g_renders = 0;

Node Shown() {
    auto feed = use_context<std::shared_ptr<Feed>>();
    auto value = use_signal(std::string("empty"));
    use_task([feed, value]() -> Task<> {
        Interval every(100ms);
        std::uint64_t taken = 0;
        bool first = true;
        for (;;) {
            co_await every.tick();
            auto version = feed->rx.version();
            if (!first && version == taken) continue;
            first = false;
            taken = version;
            value.set(feed->rx.borrow());
        }
    });
    ++g_renders;
    return el("p").text(value.get());
}

TEST(WatchPoll, UiTaskTakesTheNewestValueFromAnotherThreadEachTick) {
    auto [tx, rx] = base::async::make_watch<std::string>("initial");
    auto feed = std::make_shared<Feed>(Feed{rx});
    memory::Harness h;
    h.provide(feed);
    g_renders = 0;
    h.mount(component(Shown));
    EXPECT_EQ(h.html(), "<p>initial</p>") << "the first tick comes at once";

    std::thread([&tx] {
        tx.send("a");
        tx.send("b");
    }).join();
    h.advance(50ms);
    EXPECT_EQ(h.html(), "<p>initial</p>") << "nothing before the next tick";
    h.advance(50ms);
    EXPECT_EQ(h.html(), "<p>b</p>") << "only the newest of two sends";
    int renders = g_renders;
    h.advance(300ms);
    EXPECT_EQ(g_renders, renders) << "an unchanged channel renders nothing";
}

}  // namespace
}  // namespace webui
