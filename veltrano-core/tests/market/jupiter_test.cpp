/*
 * Tests the Jupiter client: how a trimmed key picks the base, the default budget and the summary
 * text; when requests carry the key header; the feed poll interval; and the sliding sixty-second
 * budget of stamps. ManualBudget runs the budget on a hand-moved clock, so each wait is a recorded
 * clock move and expected waits can be compared exactly.
 */
#include "veltrano-core/src/jupiter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/async/runtime.hpp"

namespace vj = veltrano_core::jupiter;

using namespace std::chrono_literals;

namespace {

// A budget on a hand-moved clock whose waits move that clock instead of sleeping, and are recorded.
struct ManualBudget {
    base::ManualClock clock;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::shared_ptr<vj::JupiterApi> api;

    explicit ManualBudget(std::optional<std::string> key = std::nullopt, std::optional<std::uint32_t> rpm = {}) {
        // The sleep hook records each wait and then advances the clock by it, so a take that waits
        // finds the stamps aged as if the time had really passed.
        api = vj::JupiterApi::create(std::move(key), rpm, clock, [this](std::chrono::nanoseconds span) -> base::async::Task<void> {
            sleeps.push_back(span);
            clock.advance(span);
            co_return;
        });
    }
    // Fills the budget with stamps taken `age` ago.
    void stamps(std::size_t count, std::chrono::nanoseconds age) {
        // Stamps are taken with the clock moved back by age, so once it returns they are exactly
        // age old; each try_take(1, 0) must succeed, so count must fit the budget.
        clock.advance(-age);
        for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(api->try_take(1, 0));
        clock.advance(age);
    }
};

}  // namespace

TEST(JupiterApiTest, KeyBaseAndBudget) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::uint32_t> rpm;
        bool keyed;
        std::uint32_t budget;
        const char* describe;
    };
    // A key counts only if something remains after trimming. Without an rpm the budget is 30
    // keyless and 60 keyed, a given rpm wins, and 0 becomes 1.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, 30, "keyless \xC2\xB7 30 req/min"},
        {"  secret-key \t", std::nullopt, true, 60, "API key \xC2\xB7 60 req/min"},
        {"   ", std::nullopt, false, 30, "keyless \xC2\xB7 30 req/min"},
        // Unicode white space pasted along with a key: a no-break space alone is no key, around one it is trimmed.
        {"\xC2\xA0", std::nullopt, false, 30, "keyless \xC2\xB7 30 req/min"},
        {"\xE3\x80\x80\xC2\xA0\n", std::nullopt, false, 30, "keyless \xC2\xB7 30 req/min"},
        {"", 0u, false, 1, "keyless \xC2\xB7 1 req/min"},
        {std::nullopt, 45u, false, 45, "keyless \xC2\xB7 45 req/min"},
        {"k", 600u, true, 600, "API key \xC2\xB7 600 req/min"},
    };
    for (const auto& c : cases) {
        const auto api = vj::JupiterApi::create(c.key, c.rpm);
        EXPECT_EQ(api->has_key(), c.keyed);
        EXPECT_EQ(api->base(), c.keyed ? "https://api.jup.ag" : "https://lite-api.jup.ag");
        EXPECT_EQ(api->rpm(), c.budget);
        EXPECT_EQ(api->describe(), c.describe);
    }
}

TEST(JupiterApiTest, RequestsCarryTheKeyOnlyWhenThereIsOne) {
    const auto keyed = vj::JupiterApi::create("\xC2\xA0 abc\xE2\x80\x83", std::nullopt);
    const auto get = keyed->get("/tokens/v2/search");
    EXPECT_EQ(get.method, base::net::Method::get);
    EXPECT_EQ(get.url, "https://api.jup.ag/tokens/v2/search");
    ASSERT_EQ(get.headers.size(), 1u);
    EXPECT_EQ(get.headers[0].name, "x-api-key");
    EXPECT_EQ(get.headers[0].value, "abc");
    EXPECT_TRUE(get.headers[0].sensitive);
    EXPECT_EQ(keyed->post("/swap/v1/swap").method, base::net::Method::post);

    const auto keyless = vj::JupiterApi::create(std::nullopt, std::nullopt);
    const auto quote = keyless->get("/swap/v1/quote");
    EXPECT_EQ(quote.url, "https://lite-api.jup.ag/swap/v1/quote");
    EXPECT_TRUE(quote.headers.empty());
}

TEST(JupiterApiTest, FeedPollInterval) {
    struct Case {
        std::uint32_t rpm;
        std::chrono::nanoseconds expected;
    };
    // The table fits 120 s divided by (rpm − 10), clamped to 1 s through 60 s: 31 gives 120/21 ≈
    // 5.714 s, and 10 or less gives 60 s.
    const Case cases[] = {{30, 6s}, {60, 2400ms}, {12, 60s}, {1, 60s}, {10, 60s}, {13, 40s}, {250, 1s}, {31, 5714285714ns}};
    for (const auto& c : cases) {
        EXPECT_EQ(vj::JupiterApi::create(std::nullopt, c.rpm)->feed_poll_every(), c.expected) << c.rpm;
    }
}

TEST(JupiterApiTest, TryTakeKeepsTheReserve) {
    // With the default 30 and a reserve of 10, at most 20 may be held after taking 2: 18 + 2
    // passes, 19 + 2 is refused, and a refusal takes nothing.
    for (const auto& [held, expected] : {std::pair{18u, true}, std::pair{19u, false}}) {
        ManualBudget budget;
        budget.stamps(held, 1s);
        EXPECT_EQ(budget.api->try_take(2, 10), expected);
        EXPECT_EQ(budget.api->held(), expected ? held + 2 : held);
    }
}

TEST(JupiterApiTest, StampsExpireAfterSixtyWholeSeconds) {
    ManualBudget budget;
    budget.stamps(1, 59'900ms);
    EXPECT_EQ(budget.api->held(), 1u);
    // At exactly 60 s old the stamp no longer counts.
    budget.clock.advance(100ms);
    EXPECT_EQ(budget.api->held(), 0u);
    // A stamp from the future (a clock that moved backwards) is kept.
    std::deque<base::SteadyInstant> stamps{budget.clock.steady_now() + 1s};
    vj::prune(stamps, budget.clock.steady_now());
    EXPECT_EQ(stamps.size(), 1u);
}

TEST(JupiterApiTest, TakeWaitsForTheOldestStampToExpire) {
    struct Case {
        std::chrono::nanoseconds oldest_age;
        std::chrono::nanoseconds first_sleep;
    };
    // One old stamp plus 29 recent ones fill the budget of 30, and the wait is what remains of the
    // oldest stamp's 60 s. A 1 ms remainder still yields a 10 ms wait.
    for (const auto& c : {Case{59'500ms, 500ms}, Case{59'999ms, 10ms}}) {
        ManualBudget budget;
        budget.stamps(1, c.oldest_age);
        budget.stamps(29, 1s);
        base::async::Runtime runtime(1, "jupiter-test");
        runtime.block_on(budget.api->take(1));
        ASSERT_FALSE(budget.sleeps.empty());
        EXPECT_EQ(budget.sleeps.front(), c.first_sleep);
        EXPECT_EQ(budget.sleeps.size(), 1u);
        EXPECT_EQ(budget.api->held(), 30u);
    }
}

TEST(JupiterApiTest, TakeMoreThanTheBudgetTakesTheWholeBudget) {
    // Asking for 9 of 5 takes all 5, so both 30 s old stamps must expire first: one 30 s wait.
    ManualBudget budget(std::nullopt, 5u);
    budget.stamps(2, 30s);
    base::async::Runtime runtime(1, "jupiter-test");
    runtime.block_on(budget.api->take(9));
    EXPECT_EQ(budget.sleeps.size(), 1u);
    EXPECT_EQ(budget.sleeps.front(), 30s);
    EXPECT_EQ(budget.api->held(), 5u);
    EXPECT_FALSE(budget.api->try_take(1, 0));
}
