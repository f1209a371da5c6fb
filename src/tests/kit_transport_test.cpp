// The program's transport for the kit against a real loopback HTTPS server, and the kit's requests flowing through it
// to a stand-in of the maker's site.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/testing/https_server.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/notice.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/update_check.hpp"
#include "src/kit/http.hpp"
#include "veltrano/version.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace {

using namespace std::chrono_literals;
using desktop_kit::http::Outgoing;
using base::testing::HttpsServer;
using base::testing::Reply;

// Every request from this helper carries the user agent ending in "(notice)", which
// HeadersInOrderAndJsonOnlyWithABody checks on the GET it sends. The timeout defaults to 5 s; the
// stall and endless-body cases pass shorter or longer ones.
Outgoing get(std::string url, std::chrono::nanoseconds timeout = 5s) {
    return Outgoing{.url = std::move(url), .user_agent = "veltrano/0.1.48 (notice)", .timeout = timeout};
}

// Each test gets its own HTTPS server for the one host name. SetUp calls install_seam(443) before
// any test body runs, so a test only has to add its routes before its first call to
// veltrano::kit::http.
class KitTransport : public ::testing::Test {
protected:
    void SetUp() override { server_.install_seam(443); }
    HttpsServer server_{{"orvane.example"}};
};

// An error status is still an answer: the optional is empty only when the exchange itself fails. A
// 204 with no body gives an empty string, not a missing answer.
TEST_F(KitTransport, AnswersEveryStatusWithItsBody) {
    server_.route("GET", "/missing", {.status = 404, .body = "no such file"});
    server_.route("GET", "/broken", {.status = 500, .body = "{\"error\":1}"});
    server_.route("GET", "/empty", {.status = 204, .body = ""});
    for (const auto& [path, status, body] : {std::tuple{"/missing", 404, "no such file"},
                                             std::tuple{"/broken", 500, "{\"error\":1}"},
                                             std::tuple{"/empty", 204, ""}}) {
        const auto answer = veltrano::kit::http(get(std::string("https://orvane.example") + path));
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->body, body);
    }
}

// Each broken sequence becomes one U+FFFD (bytes EF BF BD). Here that is \xff, then \xfe, then the
// truncated three-byte sequence \xe2\x82, so three replacements, and the text around them stays as
// it was.
TEST_F(KitTransport, InvalidUtf8IsReplaced) {
    server_.route("GET", "/bytes", {.body = "ok \xff\xfe and \xe2\x82 end"});
    const auto answer = veltrano::kit::http(get("https://orvane.example/bytes"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "ok \xef\xbf\xbd\xef\xbf\xbd and \xef\xbf\xbd end");
}

// Only the POST, which has a body, gets a content-type. It comes after the caller's own headers,
// and those keep the order they were given in.
TEST_F(KitTransport, HeadersInOrderAndJsonOnlyWithABody) {
    server_.route("GET", "/plain", {.body = "x"});
    server_.route("POST", "/post", {.body = "y"});
    ASSERT_TRUE(veltrano::kit::http(get("https://orvane.example/plain")));
    Outgoing post{.url = "https://orvane.example/post",
                  .user_agent = "veltrano/0.1.48 (telemetry)",
                  .headers = {{"X-First", "1"}, {"X-Second", "2"}},
                  .body = "{\"a\":1}",
                  .timeout = 5s,
                  .post = true};
    const auto answer = veltrano::kit::http(std::move(post));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "y");
    // Requests are checked by index in the order they were made: index 0 is the GET sent before
    // the POST.
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].header("user-agent"), "veltrano/0.1.48 (notice)");
    EXPECT_EQ(received[0].header("content-type"), "");
    EXPECT_EQ(received[0].body, "");
    EXPECT_EQ(received[1].method, "POST");
    EXPECT_EQ(received[1].header("user-agent"), "veltrano/0.1.48 (telemetry)");
    EXPECT_EQ(received[1].header("content-type"), "application/json");
    EXPECT_EQ(received[1].body, "{\"a\":1}");
    // Only the headers the caller or the transport set are collected, so other headers the client
    // adds do not affect the check. Names arrive lower-cased, so "X-First" is matched as
    // "x-first".
    std::vector<std::string> order;
    for (const auto& [name, value] : received[1].headers) {
        if (name == "user-agent" || name.starts_with("x-") || name == "content-type") order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"user-agent", "x-first", "x-second", "content-type"}));
}

// Each case gives no answer: a stall longer than its 500 ms timeout, a body that outlasts 3 s, a
// hang-up, a name that cannot be resolved, a string that is not a URL, and a certificate no client
// trusts.
TEST_F(KitTransport, EveryFailureIsNoAnswer) {
    server_.route("GET", "/stall", {.stall = true});
    server_.route("GET", "/endless", {.endless_body = true});
    server_.route("GET", "/hangup", {.close_without_reply = true});
    EXPECT_FALSE(veltrano::kit::http(get("https://orvane.example/stall", 500ms)));
    EXPECT_FALSE(veltrano::kit::http(get("https://orvane.example/endless", 3s)));
    EXPECT_FALSE(veltrano::kit::http(get("https://orvane.example/hangup")));
    EXPECT_FALSE(veltrano::kit::http(get("https://no-such-host.invalid/")));
    EXPECT_FALSE(veltrano::kit::http(get("not an address")));
    // A server whose certificate no client trusts.
    HttpsServer untrusted({"orvane.example"}, base::testing::TestCa::untrusted());
    untrusted.route("GET", "/x", {.body = "x"});
    // This server is installed on the same port after the fixture's server. The test then expects
    // no answer at all, not a status and body.
    untrusted.install_seam(443);
    EXPECT_FALSE(veltrano::kit::http(get("https://orvane.example/x")));
}

// The kit's services, named as the entry names them, talking to a stand-in of the maker's site.
struct Work {
    // The coroutine that Runner starts once the harness mounts it.
    std::function<webui::Task<>()> start;
    // Any two Work values compare equal.
    friend bool operator==(const Work&, const Work&) { return true; }
};
// Reads the provided Work and hands its start to use_task. The paragraph gives the mount something
// to render.
webui::Node Runner() {
    auto work = webui::use_context<Work>();
    webui::use_task([work] { return work.start(); });
    return webui::el("p").text("kit");
}

// Runs start inside a mounted component and polls done every 50 ms. A task that never finishes
// fails the EXPECT after 30 s instead of hanging the test.
template <class Done>
void run(std::function<webui::Task<>()> start, Done done) {
    webui::memory::Harness h;
    h.provide(Work{std::move(start)});
    h.mount(webui::component(Runner));
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < give_up) h.wait_for_other_threads(50ms);
    EXPECT_TRUE(done());
}

class KitOverTheTransport : public KitTransport {
protected:
    void SetUp() override {
        KitTransport::SetUp();
        // The kit is set up with veltrano::kit::http as its transport, so every request the kit's
        // services make goes through the code tested above, to the fixture's server.
        desktop_kit::app::init({"veltrano", "Veltrano", veltrano::version, "quintaro", veltrano::kit::http});
        // These variables are cleared so that the shell running the tests cannot turn services off
        // or send them elsewhere.
        for (const char* name : {"DISABLE_UPDATE_CHECK", "ORVANE_UPDATE_URL", "DO_NOT_TRACK", "ORVANE_NO_TELEMETRY",
                                 "VELTRANO_NO_TELEMETRY"}) {
            ::unsetenv(name);
        }
    }
    base::testing::TempHome home_;
};

// The app's own notice file answers 404, so fetch goes on to the shared notice file. That gives
// three requests in order: feed, app notice, shared notice.
TEST_F(KitOverTheTransport, UpdateFeedAndNotices) {
    server_.route("GET", "/downloads/veltrano/latest/latest.json",
                  {.status = 200, .body = R"({"version":"99.0.0","tag":"v99","platforms":{"linux":{"x86_64":{"url":"https://orvane.example/v.tar.gz","sha256":"ab"},"aarch64":{"url":"https://orvane.example/a.tar.gz"}}}})"});
    server_.route("GET", "/downloads/veltrano/notice.json", {.status = 404, .body = "none"});
    server_.route("GET", "/downloads/notice.json", {.body = R"({"id":"n1","text":"{app} says hi","link_text":"More"})"});
    // The outer optional is empty until the step has run; the inner one is empty when the step
    // found nothing.
    auto offer = std::make_shared<std::optional<std::optional<desktop_kit::update_check::UpdateInfo>>>();
    auto notice = std::make_shared<std::optional<std::optional<desktop_kit::notice::Notice>>>();
    run([offer, notice]() -> webui::Task<> {
            *offer = co_await desktop_kit::update_check::check();
            *notice = co_await desktop_kit::notice::fetch();
        },
        [&] { return notice->has_value(); });
    // Only the linux feed entry is given, with two architectures, so the check passes on either of
    // them.
    ASSERT_TRUE(offer->has_value() && offer->value());
    EXPECT_EQ(offer->value()->version, "99.0.0");
    EXPECT_EQ(offer->value()->tag, "v99");
    ASSERT_TRUE(notice->value());
    // "{app}" in the notice text is replaced by the display name given to app::init.
    EXPECT_EQ(notice->value()->text, "Veltrano says hi");
    const auto received = server_.received();
    ASSERT_EQ(received.size(), 3u);
    // Each service tags its user agent with its own suffix: "(updater)" for the feed and
    // "(notice)" for notices.
    EXPECT_EQ(received[0].header("user-agent"), "veltrano/" + std::string(veltrano::version) + " (updater)");
    EXPECT_EQ(received[1].path, "/downloads/veltrano/notice.json");
    EXPECT_EQ(received[2].header("user-agent"), "veltrano/" + std::string(veltrano::version) + " (notice)");
}

// The feed and the notice files are small documents: an answer over the cap of its kind is no answer, whatever it
// holds, so a huge one never reaches the reader.
TEST_F(KitOverTheTransport, FeedAndNoticesOverTheirCapsAreNone) {
    // A valid document of exactly `bytes`, padded in a member the readers skip.
    const auto padded = [](std::string head, std::size_t bytes) {
        // The tail closes the object, and spaces fill the middle. For example, feed_of(100) has a
        // 19-byte head and a 10-byte tail, so it adds 71 spaces. bytes must be at least the head
        // plus the tail.
        const std::string tail = R"(,"pad":""})";
        return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
    };
    const auto feed_of = [&](std::size_t bytes) { return padded(R"({"version":"99.0.0")", bytes); };
    const auto notice_of = [&](std::size_t bytes) { return padded(R"({"id":"n1","text":"hi")", bytes); };
    // Confirms that the padded text is valid JSON, so that a rejection over the cap can only come
    // from its size.
    ASSERT_TRUE(base::json::parse(feed_of(100)));
    const std::size_t feed_cap = desktop_kit::update_check::max_feed_bytes;
    const std::size_t notice_cap = desktop_kit::notice::max_notice_bytes;
    // over adds 0 or 1 to each cap, so the same documents are tried exactly at the cap and then
    // one byte past it.
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte over the caps" : "at the caps");
        server_.route("GET", "/downloads/veltrano/latest/latest.json", {.body = feed_of(feed_cap + over)});
        server_.route("GET", "/downloads/veltrano/notice.json", {.body = notice_of(notice_cap + over)});
        server_.route("GET", "/downloads/notice.json", {.body = notice_of(notice_cap + over)});
        auto offer = std::make_shared<std::optional<std::optional<desktop_kit::update_check::UpdateInfo>>>();
        auto notice = std::make_shared<std::optional<std::optional<desktop_kit::notice::Notice>>>();
        run([offer, notice]() -> webui::Task<> {
                *offer = co_await desktop_kit::update_check::check();
                *notice = co_await desktop_kit::notice::fetch();
            },
            [&] { return notice->has_value(); });
        // Both steps complete in either pass: an answer over the cap ends as an empty inner
        // optional, not as a task that never finishes.
        ASSERT_TRUE(offer->has_value() && notice->has_value());
        EXPECT_EQ(offer->value().has_value(), !over);
        EXPECT_EQ(notice->value().has_value(), !over);
    }
}

TEST_F(KitOverTheTransport, UsageStatisticsPingCarriesTheBatch) {
    namespace telemetry = desktop_kit::telemetry;
    // Shared with the handler: a ping the program gave up on may still be handled after the test has ended.
    struct Received {
        // Guards batches, because the handler runs on the server's thread while the test reads
        // them after its flushes.
        std::mutex mutex;
        std::vector<base::json::Json> batches;
    };
    const auto received = std::make_shared<Received>();
    // Decodes the base64url value after "b=" and parses it as JSON, answering 400 when either step
    // fails. Only a whole, parsed batch is stored.
    server_.handle("GET", "/ping", [received](const base::testing::ReceivedRequest& request) {
        const auto at = request.query.find("b=");
        auto bytes = base::base64::decode_url(request.query.substr(at + 2));
        if (!bytes) return Reply{.status = 400};
        auto json = base::json::parse(std::string(bytes->begin(), bytes->end()));
        if (!json) return Reply{.status = 400};
        std::lock_guard lock(received->mutex);
        received->batches.push_back(*json);
        return Reply{.status = 204};
    });
    telemetry::testing::set_login_env({});
    // Consent is saved before anything is recorded, so the recorded event can be sent.
    telemetry::save_state(*telemetry::dir(), {.consent = true});
    // sent_at in the batch is taken from this clock's fixed wall time, so the expected string
    // below does not depend on when the test runs.
    base::ManualClock clock(base::SteadyInstant{}, base::WallInstant{} + std::chrono::seconds(1'800'000'000));
    // The batch checked below holds two events, app_installed ahead of this one.
    telemetry::record(telemetry::UpdateOffered{"99.0.0"}, clock);
    // A ping has 2 s to be answered, which a loaded machine can miss; the events then stay queued for the next flush,
    // as after any failed ping, so the test flushes again until they are gone. A ping given up on may still have
    // reached the site: every batch it got must be the whole one.
    const std::filesystem::path queue = *telemetry::dir() / "events.jsonl";
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    std::size_t flushes = 0;
    do {
        ++flushes;
        // Each flush gets a fresh flag. The task sets it through its own copy of the pointer, so
        // run's done check reads the current flush.
        auto done = std::make_shared<bool>(false);
        run([&clock, done]() -> webui::Task<> {
                co_await telemetry::flush(clock);
                *done = true;
            },
            [&] { return *done; });
    } while (std::filesystem::exists(queue) && std::chrono::steady_clock::now() < give_up);
    // The handler may still be storing a ping that was given up on, so batches are read under the
    // lock.
    std::lock_guard lock(received->mutex);
    const std::vector<base::json::Json>& batches = received->batches;
    ASSERT_GE(batches.size(), 1u);
    // A repeated flush sends the same queued events again, so every batch must equal the first and
    // there can be no more batches than flushes.
    EXPECT_LE(batches.size(), flushes) << "one ping a flush";
    for (const auto& batch : batches) EXPECT_EQ(batch, batches[0]);
    EXPECT_EQ(batches[0]["app"], "veltrano");
    EXPECT_EQ(batches[0]["os"], "linux");
    EXPECT_EQ(batches[0]["sent_at"], "2027-01-15T08:00:00Z");
    ASSERT_EQ(batches[0]["events"].size(), 2u);
    EXPECT_EQ(batches[0]["events"][0]["n"], "app_installed");
    EXPECT_EQ(batches[0]["events"][1]["p"]["to"], "99.0.0");
    EXPECT_FALSE(std::filesystem::exists(queue));
}

}  // namespace
