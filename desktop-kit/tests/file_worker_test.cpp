// The kit's file worker at a close: delayed work runs at once, and the close waits only for what can still land.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "desktop-kit/src/file_worker.hpp"

namespace {

namespace file_worker = desktop_kit::file_worker;
using namespace std::chrono_literals;

// A retry that posts itself again an hour later, as `retry`, until it has run `attempts` times or the test is over.
struct Retrying {
    file_worker::Retry retry;
    int attempts = 0;
    std::atomic<int> ran{0};
    std::atomic<bool> over{false};
};

void post_retry(const std::shared_ptr<Retrying>& state) {
    file_worker::post_after(
        1h,
        [state] {
            if (state->over) return;
            if (++state->ran < state->attempts) post_retry(state);
        },
        state->retry);
}

}  // namespace

TEST(FileWorker, ACloseRunsDelayedWorkAtOnceAndWaitsOnlyForWhatCanStillLand) {
    struct Case {
        const char* name;
        file_worker::Retry retry;
        int ran_by_the_close;
    };
    const Case cases[] = {
        // Each attempt comes at once while the close waits, until the work is done.
        {"a retry that can land", file_worker::Retry::can_land, 3},
        // Queued before the close, it gets one last try; the close does not wait for the hour it asks for next.
        {"a retry that failed for good", file_worker::Retry::failed_for_good, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<Retrying>();
        state->retry = c.retry;
        state->attempts = 3;
        post_retry(state);
        EXPECT_TRUE(file_worker::finish(60s));
        EXPECT_EQ(state->ran, c.ran_by_the_close);
        state->over = true;
    }
}
