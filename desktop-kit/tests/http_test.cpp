// The kit's requests: the record handed to the transport, and what get and get_ok make of its answers.

#include <gtest/gtest.h>

#include <atomic>

#include "desktop-kit/src/feedback.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace http = desktop_kit::http;

// Runs the coroutine built by `make` in a fresh harness and returns what it produced. The lambda
// holds shared pointers rather than references, so it writes into state that stays alive however
// long the harness keeps its copy. If the task does not finish by the deadline, the EXPECT fails
// and an empty optional comes back, which callers catch with ASSERT_TRUE.
template <class T>
std::optional<T> await_in_harness(std::function<webui::Task<T>()> make) {
    // Each call gets its own harness, so no mounted component or pending task carries over from
    // one call to the next.
    webui::memory::Harness h;
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    kit_test::run_task(h, [make, result, done]() -> webui::Task<> {
        *result = co_await make();
        *done = true;
    });
    // settle_until settles once, then waits for worker-thread results in 50 ms slices for up to 20
    // seconds of real time.
    EXPECT_TRUE(kit_test::settle_until(h, [&] { return *done; }));
    return *result;
}

// Checks the Outgoing record that the scripted transport stored. Every field of the Request should
// reach it unchanged, and the user agent is the only thing added.
TEST(KitHttp, TheRecordCarriesTheUserAgentAndEverythingElseUnchanged) {
    // name_app installs the process-wide identity record, whose transport forwards to the
    // ScriptedTransport singleton. The returned reference is how this test scripts replies and
    // reads back what was sent.
    auto& transport = kit_test::name_app();
    // script() also clears the requests remembered from earlier tests, so `sent` below holds only
    // this test's request.
    transport.script([](const http::Outgoing&) { return http::Response{"{}", 201}; });
    auto answer = await_in_harness<std::optional<http::Response>>([]() -> webui::Task<std::optional<http::Response>> {
        http::Request request;
        request.url = "https://orvane.example/x?y=1";
        request.post = true;
        request.headers.emplace_back("X-One", "1");
        request.headers.emplace_back("X-Two", "2");
        request.body = std::string("{\"a\":1}");
        request.timeout = 7s;
        request.purpose = "notice";
        // The request is moved into send, so every check below reads the transport's recorded copy
        // and not this local.
        co_return co_await http::send(std::move(request));
    });
    // `answer` nests two optionals. An empty outer one means the task never finished. An empty
    // inner one means the transport gave no reply.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->status, 201);
    const auto sent = transport.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://orvane.example/x?y=1");
    // The user agent joins the lowercase name and the version given to name_app with a slash, then
    // adds the request's purpose in parentheses.
    EXPECT_EQ(sent[0].user_agent, "veltrano/0.1.48 (notice)");
    // Headers arrive in the order they were added, with none dropped or added.
    ASSERT_EQ(sent[0].headers.size(), 2u);
    EXPECT_EQ(sent[0].headers[0].first, "X-One");
    EXPECT_EQ(sent[0].headers[1].second, "2");
    EXPECT_EQ(sent[0].body, "{\"a\":1}");
    EXPECT_EQ(sent[0].timeout, 7s);
    EXPECT_TRUE(sent[0].post);
}

// Each case scripts one reply and sends the same request through get and through get_ok. This
// shows where the two differ.
TEST(KitHttp, GetAnswersEveryStatusAndGetOkOnlySuccess) {
    auto& transport = kit_test::name_app();
    struct Case {
        std::optional<http::Response> reply;
        bool get_answers;
        std::optional<std::string> get_ok;
    };
    // get hands back any response, whatever its status. get_ok yields a body only for 200 through
    // 299, so 304 counts as failure. A 204 with an empty body still yields "" and not nullopt, so
    // nullopt means only a non-success status or no answer at all.
    const Case cases[] = {
        {http::Response{"", 204}, true, ""},
        {http::Response{"fine", 200}, true, "fine"},
        {http::Response{"fine", 299}, true, "fine"},
        {http::Response{"moved", 304}, true, std::nullopt},
        {http::Response{"missing", 404}, true, std::nullopt},
        {http::Response{"broken", 500}, true, std::nullopt},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The reply is captured by value, so the script stays valid when the kit calls it from a
        // worker thread after this loop step.
        transport.script([reply = c.reply](const http::Outgoing&) { return reply; });
        auto got = await_in_harness<std::optional<http::Response>>(
            []() -> webui::Task<std::optional<http::Response>> {
                auto getting = http::get("https://orvane.example/a", 5s, "updater");
                co_return co_await getting;
            });
        // A filled outer optional shows that the task completed within settle_until's deadline.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->has_value(), c.get_answers);
        // Status and body are compared only when a reply was both scripted and returned.
        if (c.reply && *got) {
            EXPECT_EQ((*got)->status, c.reply->status);
            EXPECT_EQ((*got)->body, c.reply->body);
        }
        auto ok = await_in_harness<std::optional<std::string>>([]() -> webui::Task<std::optional<std::string>> {
            auto getting = http::get_ok("https://orvane.example/a", 5s, "updater");
            co_return co_await getting;
        });
        ASSERT_TRUE(ok);
        EXPECT_EQ(*ok, c.get_ok);
    }
    // A transport that throws is no answer, not a failed task.
    transport.script([](const http::Outgoing&) -> std::optional<http::Response> { throw std::runtime_error("x"); });
    auto thrown = await_in_harness<std::optional<std::string>>([]() -> webui::Task<std::optional<std::string>> {
        auto getting = http::get_ok("https://orvane.example/a", 5s, "updater");
            co_return co_await getting;
    });
    // The task completed and held an empty answer, so the exception thrown in the transport was
    // turned into "no answer".
    ASSERT_TRUE(thrown);
    EXPECT_FALSE(*thrown);
}

// With the threadsafe style the child re-executes the test binary for this test alone, so no
// earlier name_app call reaches it. All checks are folded into one exit code.
TEST(KitHttp, NothingIsSentAndNoNameShownWhileTheAppIsUnnamed) {
    // A fresh process of its own, in which nothing named the app.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto sending = [] {
                // The same request is sent before and after naming, so the only difference between
                // the two answers is whether the record exists.
                return await_in_harness<std::optional<std::string>>(
                    []() -> webui::Task<std::optional<std::string>> {
                        auto getting = http::get_ok("https://orvane.example/notice.json", 5s, "notice");
                        co_return co_await getting;
                    });
            };
            const bool unnamed = desktop_kit::app::get() == nullptr;
            auto outgoing = http::outgoing(http::Request{.url = "https://orvane.example/", .purpose = "notice"});
            // Sent while unnamed: answered at once with nothing.
            const auto unnamed_answer = sending();
            const bool contact = desktop_kit::feedback::contact_url() == "https://orvane.example/en/contact?service=tools";
            // Only spaces are encoded in the name.
            std::atomic<int> transport_calls = 0;
            desktop_kit::app::init({"my-app", "My App+1", "2.0", "mine", [&](http::Outgoing) {
                                        // The counter is atomic because the kit may call the
                                        // transport from a worker thread. A count of zero before
                                        // init shows that nothing went out.
                                        ++transport_calls;
                                        // The body "sent" is what get_ok must return once the app
                                        // is named.
                                        return std::optional<http::Response>(http::Response{"sent", 200});
                                    }});
            const bool named = desktop_kit::feedback::contact_url() ==
                               "https://orvane.example/en/contact?service=tools&app=My%20App+1&v=2.0";
            const bool unsent = unnamed_answer && !*unnamed_answer && transport_calls == 0;
            // Once named, the same request goes out through the transport.
            const auto named_answer = sending();
            const bool sent = named_answer && *named_answer == "sent" && transport_calls == 1;
            std::exit(unnamed && !outgoing && unsent && contact && named && sent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The contact address uses the display name and version from name_app, not the lowercase name used
// in the user agent.
TEST(KitFeedback, ContactAddressCarriesNameAndVersion) {
    // The returned transport is not needed here; the call only makes sure the record is set.
    kit_test::name_app();
    EXPECT_EQ(desktop_kit::feedback::contact_url(),
              "https://orvane.example/en/contact?service=tools&app=Veltrano&v=0.1.48");
}

}  // namespace
