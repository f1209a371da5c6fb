#include "base/net/http_client.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/eventually.hpp"
#include "base/testing/https_server.hpp"

namespace {

using base::net::HttpClient;
using base::net::HttpClientOptions;
using base::net::HttpErrorKind;
using base::net::HttpResult;
using base::net::HttpRequest;
using base::net::Method;
using base::testing::HttpsServer;
using base::testing::ReceivedRequest;
using base::testing::Reply;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { base::net::clear_test_seam(); }
    void TearDown() override { base::net::clear_test_seam(); }

    // Requests that should succeed get a deadline a loaded machine cannot reach; only the stalls use short ones.
    static HttpRequest get(std::string url, std::chrono::milliseconds timeout = 30s) {
        return HttpRequest{.url = std::move(url), .timeout = timeout};
    }
};

TEST_F(HttpClientTest, GetAndPostRoundTripHeadersAndBodies) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/v1/ticker", {.status = 200, .body = R"({"price":"1.5"})", .headers = {{"X-Rate", "7"}}});
    server.handle("POST", "/v1/echo", [](const ReceivedRequest& request) {
        return Reply{.status = 201, .body = "got " + request.body + " as " + request.header("Content-Type")};
    });
    server.install_seam();

    HttpClient client(HttpClientOptions{.user_agent = "veltrano-test"});
    auto got = client.send_blocking(HttpRequest{
        .url = "https://api.example.test/v1/ticker?symbol=SOL&limit=2",
        .headers = {{"X-Custom", "abc"}, {"X-Api-Key", "key-1", true}},
    });
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"price":"1.5"})");
    bool saw_rate = false;
    for (const auto& header : got->headers) saw_rate |= header.name == "x-rate" && header.value == "7";
    EXPECT_TRUE(saw_rate);

    auto posted = client.send_blocking(HttpRequest{
        .method = Method::post,
        .url = "https://api.example.test/v1/echo",
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"a":1})",
    });
    ASSERT_TRUE(posted) << posted.error().to_string();
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"(got {"a":1} as application/json)");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/v1/ticker");
    EXPECT_EQ(received[0].query, "symbol=SOL&limit=2");
    EXPECT_EQ(received[0].target, "/v1/ticker?symbol=SOL&limit=2");
    EXPECT_EQ(received[0].header("user-agent"), "veltrano-test");
    EXPECT_EQ(received[0].header("X-Custom"), "abc");
    EXPECT_EQ(received[0].header("x-api-key"), "key-1");
    EXPECT_EQ(received[0].header("host"), "api.example.test");
    EXPECT_EQ(received[1].method, "POST");
    EXPECT_EQ(received[1].body, R"({"a":1})");
    EXPECT_EQ(server.count("POST", "/v1/echo"), 1u);
    EXPECT_EQ(server.count("GET", "/v1/echo"), 0u);
}

TEST_F(HttpClientTest, StatusesAreResponsesNotErrors) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/fail", {.status = 500, .body = "boom"});
    server.sequence("GET", "/busy", {{.status = 429, .body = "slow down"}, {.status = 200, .body = "ok"}});
    server.install_seam();
    HttpClient client;

    struct Case {
        const char* path;
        long status;
        const char* body;
    };
    const Case cases[] = {
        {"/unrouted", 404, "not found"}, {"/fail", 500, "boom"}, {"/busy", 429, "slow down"},
        {"/busy", 200, "ok"},            {"/busy", 200, "ok"},  // the last reply of a sequence repeats
    };
    for (const auto& c : cases) {
        auto reply = client.send_blocking(get(std::string("https://api.example.test") + c.path));
        ASSERT_TRUE(reply) << c.path << ": " << reply.error().to_string();
        EXPECT_EQ(reply->status, c.status) << c.path;
        EXPECT_EQ(reply->body, c.body) << c.path;
    }
    EXPECT_EQ(server.count("GET", "/busy"), 3u);
}

TEST_F(HttpClientTest, StalledReplyFailsAtTheRequestDeadlineWithoutShowingSecrets) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/stall", {.stall = true});
    server.install_seam();
    HttpClient client(HttpClientOptions{.timeout = 30s});  // the request's own deadline wins

    base::log::Capture log;
    const auto started = std::chrono::steady_clock::now();
    auto reply = client.send_blocking(HttpRequest{
        .url = "https://api.example.test/stall?signature=query-secret",
        .headers = {{"X-Api-Key", "header-secret-value", true}},
        .timeout = 300ms,
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "timed out after 300 ms");
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 15s);  // far from the client's 30 s, with room for a loaded machine
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(log.contains(base::log::Level::debug, "veltrano::http",
                             "GET https://api.example.test/stall failed: timed out after 300 ms"));
    for (const auto& line : lines) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
}

TEST_F(HttpClientTest, StoppingTheServerEndsAStalledReplyAtOnce) {
    auto server = std::make_unique<HttpsServer>(std::vector<std::string>{"api.example.test"});
    std::promise<void> arrived;
    server->handle("GET", "/stall", [&](const ReceivedRequest&) {
        arrived.set_value();
        return Reply{.stall = true};
    });
    server->install_seam();

    auto pending = std::async(std::launch::async, [] {
        return HttpClient().send_blocking(get("https://api.example.test/stall", 60s));
    });
    arrived.get_future().wait();
    const auto started = std::chrono::steady_clock::now();
    server.reset();
    auto reply = pending.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // not the request's 60 s
    EXPECT_FALSE(reply);
}

TEST_F(HttpClientTest, ClientDeadlineAppliesWhenTheRequestHasNone) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/slow", {.body = "late", .delay = 2s});
    server.install_seam();
    HttpClient client(HttpClientOptions{.timeout = 300ms});
    auto reply = client.send_blocking(HttpRequest{.url = "https://api.example.test/slow"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "timed out after 300 ms");
}

TEST_F(HttpClientTest, BodyIsCappedAndAnEndlessBodyFails) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/endless", {.endless_body = true});
    server.route("GET", "/exact", {.body = std::string(100'000, 'a')});
    server.route("GET", "/over", {.body = std::string(100'001, 'a')});
    server.install_seam();
    HttpClient client(HttpClientOptions{.max_body = 100'000});

    auto exact = client.send_blocking(get("https://api.example.test/exact"));
    ASSERT_TRUE(exact) << exact.error().to_string();
    EXPECT_EQ(exact->body.size(), 100'000u);

    for (const char* path : {"/over", "/endless"}) {
        auto reply = client.send_blocking(get(std::string("https://api.example.test") + path));
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error().to_string(), "reply body larger than 100000 bytes") << path;
    }
}

TEST_F(HttpClientTest, BodiesArriveWholeWithAndWithoutADeclaredLength) {
    // Bytes that differ along the body, so that a part lost, doubled or out of order shows.
    std::string body;
    for (int i = 0; body.size() < 3'000'000; ++i) body += std::to_string(i) + ',';
    HttpsServer server({"api.example.test"});
    server.route("GET", "/declared", {.body = body});
    server.route("GET", "/chunked", {.body = body, .chunked = 70'000});
    server.route("GET", "/small-chunks", {.body = body.substr(0, 100'000), .chunked = 1'000});
    server.install_seam();
    HttpClient client(HttpClientOptions{.max_body = body.size()});
    for (const char* path : {"/declared", "/chunked", "/declared", "/small-chunks"}) {
        auto reply = client.send_blocking(get(std::string("https://api.example.test") + path));
        ASSERT_TRUE(reply) << path << ": " << reply.error().to_string();
        EXPECT_TRUE(reply->body == (std::string_view(path) == "/small-chunks" ? body.substr(0, 100'000) : body))
            << path;
    }
    // One byte over the cap without a declared length fails as too large.
    auto over = client.send_blocking(
        HttpRequest{.url = "https://api.example.test/chunked", .timeout = 30s, .max_body = body.size() - 1});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), HttpErrorKind::too_large);
}

TEST_F(HttpClientTest, ConnectionClosedWithoutReplyIsAnError) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/hangup", {.close_without_reply = true});
    server.install_seam();
    auto reply = HttpClient().send_blocking(get("https://api.example.test/hangup"));
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().to_string().empty());
}

TEST_F(HttpClientTest, ServerFromAnUntrustedCaIsRefused) {
    HttpsServer server({"api.example.test"}, base::testing::TestCa::untrusted());
    server.route("GET", "/x", {.body = "should not arrive"});
    server.install_seam();
    auto reply = HttpClient().send_blocking(get("https://api.example.test/x"));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().to_string().find("certificate"), std::string::npos) << reply.error().to_string();
    EXPECT_EQ(server.count("GET", "/x"), 0u);
}

TEST_F(HttpClientTest, NameMissingFromTheCertificateIsRefused) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/x", {.body = "should not arrive"});
    server.install_seam();
    // Send another name to the same server: its certificate does not cover it.
    auto seam = base::net::current_test_seam().value();
    seam.routes.push_back({"other.example.test", 443, server.port()});
    base::net::install_test_seam(seam);

    auto reply = HttpClient().send_blocking(get("https://other.example.test/x"));
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().to_string().find("other.example.test"), std::string::npos) << reply.error().to_string();
    EXPECT_EQ(server.count("GET", "/x"), 0u);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttps) {
    HttpsServer server({"api.example.test", "cdn.example.test"});
    server.route("GET", "/to-https", {.status = 302, .headers = {{"Location", "https://cdn.example.test/final"}}});
    server.route("GET", "/to-http", {.status = 302, .headers = {{"Location", "http://cdn.example.test/final"}}});
    server.route("GET", "/final", {.body = "arrived"});
    server.install_seam();
    // An http route to the same port: were the redirect followed, it would reach the server.
    auto seam = base::net::current_test_seam().value();
    seam.routes.push_back({"cdn.example.test", 80, server.port()});
    base::net::install_test_seam(seam);
    HttpClient client;

    auto followed = client.send_blocking(get("https://api.example.test/to-https"));
    ASSERT_TRUE(followed) << followed.error().to_string();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(server.count("GET", "/final"), 1u);

    auto refused = client.send_blocking(get("https://api.example.test/to-http"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("http"), std::string::npos) << refused.error().to_string();
    EXPECT_EQ(server.count("GET", "/final"), 1u);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAddressesAreFetched) {
    HttpClient client;
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
        auto reply = client.send_blocking(get(url, 1s));
        EXPECT_FALSE(reply) << url;
    }
}

TEST_F(HttpClientTest, DirectLoopbackAddressNeedsOnlyTheTrustedCa) {
    HttpsServer server;
    server.route("GET", "/x", {.body = "direct"});
    server.install_seam();
    auto reply = HttpClient().send_blocking(get("https://127.0.0.1:" + std::to_string(server.port()) + "/x"));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->body, "direct");
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedWithoutShowingItsValue) {
    HttpsServer server({"api.example.test"});
    server.install_seam();
    auto reply = HttpClient().send_blocking(HttpRequest{
        .url = "https://api.example.test/x",
        .headers = {{"X-Api-Key", "secret\r\nX-Injected: 1", true}},
    });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string().find("secret"), std::string::npos);
    EXPECT_EQ(server.received().size(), 0u);
}

TEST_F(HttpClientTest, SeveralServersShareOneSeam) {
    HttpsServer first({"one.example.test"});
    HttpsServer second({"two.example.test"});
    first.route("GET", "/who", {.body = "one"});
    second.route("GET", "/who", {.body = "two"});
    first.install_seam();
    second.install_seam();
    HttpClient client;
    auto one = client.send_blocking(get("https://one.example.test/who"));
    auto two = client.send_blocking(get("https://two.example.test/who"));
    ASSERT_TRUE(one) << one.error().to_string();
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_EQ(one->body, "one");
    EXPECT_EQ(two->body, "two");
}

TEST_F(HttpClientTest, ServerRoutesLeaveTheSeamWithTheServer) {
    {
        HttpsServer server({"gone.example.test"});
        server.install_seam();
        ASSERT_TRUE(base::net::current_test_seam());
    }
    EXPECT_FALSE(base::net::current_test_seam());
}

TEST_F(HttpClientTest, SendResumesTheAwaitingTaskOnItsExecutor) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/coro", {.body = "from a task"});
    server.install_seam();
    HttpClient client;

    boost::asio::io_context context;
    std::thread::id resumed_on;
    std::optional<base::net::HttpResult> result;
    auto task = [&]() -> base::async::Task<void> {
        result.emplace(co_await client.send(get("https://api.example.test/coro")));
        resumed_on = std::this_thread::get_id();
    };
    auto done = boost::asio::co_spawn(context, task(), boost::asio::use_future);
    context.run();  // returns once the task ended: the pending transfer keeps the context busy until then
    done.get();
    ASSERT_TRUE(result.has_value());
    auto& reply = *result;
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->body, "from a task");
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// What the transfers of a test ended with, in the order they ended.
struct Outcomes {
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, HttpResult>> ended;

    void add(std::string label, HttpResult result) {
        std::lock_guard lock(mutex);
        ended.emplace_back(std::move(label), std::move(result));
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return ended.size();
    }
    std::size_t count(std::string_view label) const {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(ended.begin(), ended.end(), [&](const auto& entry) { return entry.first == label; }));
    }
};

base::async::Task<void> fetch(const HttpClient* client, HttpRequest request, Outcomes* outcomes, std::string label) {
    auto result = co_await client->send(std::move(request));
    outcomes->add(std::move(label), std::move(result));
}

TEST_F(HttpClientTest, StalledTransfersHoldUpNeitherOthersNorTheirOwnDeadlines) {
    constexpr int stalled = 40;
    static constexpr auto deadline = 5s;
    std::atomic<int> stalled_ended{0};
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    HttpsServer server({"api.example.test"});
    server.route("GET", "/stall", {.stall = true});
    server.route("GET", "/now", {.body = "on time"});
    // Answers once every stalled transfer has ended: on time only if each of their deadlines ran from its own call.
    server.route("GET", "/after-stalls",
                 {.body = "after the stalls", .hold_while = [&] {
                      return stalled_ended.load() < stalled && std::chrono::steady_clock::now() < give_up;
                  }});
    server.install_seam();
    HttpClient client;
    Outcomes outcomes;
    base::async::Runtime runtime(2, "http-test");

    for (int i = 0; i < stalled; ++i) {
        runtime.spawn(
            [](const HttpClient* c, Outcomes* out, std::atomic<int>* ended) -> base::async::Task<void> {
                auto request = get("https://api.example.test/stall", deadline);
                auto result = co_await c->send(std::move(request));
                out->add("stalled", std::move(result));
                ++*ended;
            }(&client, &outcomes, &stalled_ended),
            "stalled transfer");
    }
    // Twice the stalls' deadline, counted from now: the stalls must all end before it for this one to succeed.
    runtime.spawn(fetch(&client, get("https://api.example.test/after-stalls", 2 * deadline), &outcomes, "after"),
                  "waiting transfer");
    // All forty are at the server together, none queued behind another.
    ASSERT_TRUE(base::testing::eventually([&] { return server.count("GET", "/stall") == stalled; }, 30s));
    EXPECT_EQ(outcomes.count("stalled"), 0u);

    runtime.spawn(fetch(&client, get("https://api.example.test/now", deadline), &outcomes, "now"), "the 41st");
    ASSERT_TRUE(base::testing::eventually([&] { return outcomes.count("now") == 1; }, 30s));
    EXPECT_EQ(outcomes.count("stalled"), 0u);  // answered while all forty still wait

    ASSERT_TRUE(base::testing::eventually([&] { return outcomes.size() == stalled + 2; }, 60s));
    std::lock_guard lock(outcomes.mutex);
    for (const auto& [label, result] : outcomes.ended) {
        if (label == "stalled") {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), HttpErrorKind::send);
            EXPECT_EQ(result.error().to_string(), "timed out after 5000 ms");
        } else {
            ASSERT_TRUE(result) << label << ": " << result.error().to_string();
            EXPECT_EQ(result->body, label == "now" ? "on time" : "after the stalls");
        }
    }
    EXPECT_EQ(outcomes.ended.back().first, "after");
}

TEST_F(HttpClientTest, FailuresCarryWhereTheyHappened) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/stall", {.stall = true});
    server.route("GET", "/hangup", {.close_without_reply = true});
    server.route("GET", "/cut", {.body = "only ten b", .declared_length = 1000});
    server.route("GET", "/slow-body", {.body = "only ten b", .declared_length = 1000, .stall_after_body = true});
    server.route("GET", "/huge", {.declared_length = 1ull << 30, .stall_after_body = true});
    server.route("GET", "/endless", {.endless_body = true});
    server.route("GET", "/exact", {.body = std::string(1000, 'a')});
    server.install_seam();
    HttpClient client(HttpClientOptions{.max_body = 100'000});

    struct Case {
        const char* what;
        HttpRequest request;
        HttpErrorKind kind;
        std::string text;  // the whole message, or its start when `prefix`
        bool prefix = false;
    };
    const std::string base = "https://api.example.test";
    const Case cases[] = {
        {"no headers before the deadline", get(base + "/stall", 500ms), HttpErrorKind::send, "timed out after 500 ms"},
        {"hung up before the headers", get(base + "/hangup"), HttpErrorKind::send, "", true},
        {"body cut off", get(base + "/cut"), HttpErrorKind::body, "transfer closed with 990 bytes remaining to read"},
        {"deadline while reading the body", get(base + "/slow-body", 500ms), HttpErrorKind::body,
         "timed out after 500 ms"},
        // Refused at the headers: the stall after them would otherwise run into the 30 s deadline.
        {"declared length above the cap", get(base + "/huge"), HttpErrorKind::too_large,
         "reply body larger than 100000 bytes"},
        {"endless body", get(base + "/endless"), HttpErrorKind::too_large, "reply body larger than 100000 bytes"},
        {"the request's own cap", HttpRequest{.url = base + "/exact", .timeout = 30s, .max_body = 999},
         HttpErrorKind::too_large, "reply body larger than 999 bytes"},
        {"not an address", get("https://exa mple.test/x"), HttpErrorKind::invalid_request, "", true},
        {"another scheme", get("ftp://127.0.0.1/x"), HttpErrorKind::invalid_request, "", true},
        {"line break in a header",
         HttpRequest{.url = base + "/exact", .headers = {{"X-Key", "a\r\nb", true}}},
         HttpErrorKind::invalid_request, "request header X-Key holds a line break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = client.send_blocking(c.request);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind(), c.kind);
        if (c.prefix) {
            EXPECT_TRUE(reply.error().to_string().starts_with(c.text)) << reply.error().to_string();
            EXPECT_FALSE(reply.error().to_string().empty());
        } else {
            EXPECT_EQ(reply.error().to_string(), c.text);
        }
    }
    // The same cap passes a body of exactly its size.
    auto exact = client.send_blocking(HttpRequest{.url = base + "/exact", .timeout = 30s, .max_body = 1000});
    ASSERT_TRUE(exact) << exact.error().to_string();
    EXPECT_EQ(exact->body.size(), 1000u);
}

TEST_F(HttpClientTest, ALostRaceEndsTheTransferAndTheTaskGoesOn) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/stall", {.stall = true});
    server.route("GET", "/x", {.body = "next"});
    server.install_seam();
    HttpClient client;
    base::async::Runtime runtime(2, "http-test");
    auto race = [](const HttpClient* c) -> base::async::Task<std::string> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto stalled = get("https://api.example.test/stall", 60s);
        auto first = co_await (c->send(std::move(stalled)) || base::async::sleep_for(std::chrono::milliseconds(200)));
        if (first.index() == 0) co_return "the stalled transfer ended";
        auto request = get("https://api.example.test/x");
        auto next = co_await c->send(std::move(request));
        co_return next ? next->body : next.error().to_string();
    };
    EXPECT_EQ(runtime.block_on(race(&client)), "next");
}

TEST_F(HttpClientTest, RuntimeEndingWithTransfersInFlightLetsGoOfThem) {
    HttpsServer server({"api.example.test"});
    server.route("GET", "/stall", {.stall = true});
    server.route("GET", "/endless", {.endless_body = true});
    server.install_seam();
    HttpClient client(HttpClientOptions{.max_body = 1u << 30});
    Outcomes outcomes;
    {
        base::async::Runtime runtime(2, "http-test");
        for (const char* path : {"/stall", "/endless", "/stall", "/endless"}) {
            runtime.spawn(fetch(&client, get(std::string("https://api.example.test") + path, 60s), &outcomes, path),
                          "transfer");
        }
        ASSERT_TRUE(base::testing::eventually([&] { return server.received().size() == 4; }, 30s));
    }
    // Nothing was reported, nothing ran after the runtime ended, and the sanitizers found nothing left behind.
    EXPECT_EQ(outcomes.size(), 0u);
    // The process-wide loop still serves blocking callers.
    server.route("GET", "/after", {.body = "still here"});
    auto after = client.send_blocking(get("https://api.example.test/after"));
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(after->body, "still here");
}

TEST(UrlText, PercentEncodeKeepsOnlyUnreservedCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"SOL", "SOL"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"a b&c=d/e?f#g", "a%20b%26c%3Dd%2Fe%3Ff%23g"},
        {"\"quoted\"", "%22quoted%22"},
        {"é", "%C3%A9"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::net::percent_encode(in), out) << in;
}

TEST(UrlText, RedactUrlDropsUserPartQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.mainnet-beta.solana.com", "https://api.mainnet-beta.solana.com"},
        {"https://user:pass@rpc.example.com:8899/v1/key?api-key=secret#frag", "https://rpc.example.com:8899/v1/key"},
        {"https://rpc.example.com/?token=abc", "https://rpc.example.com/"},
        {"https://rpc.example.com#x", "https://rpc.example.com"},
        {"http://a@b@host/p", "http://host/p"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::net::redact_url(in), out) << in;
}

}  // namespace
