/*
 * Tests the Gate listing check. Pure cases map a currency and an optional USDT pair to a listing
 * state through decide, and the rest run check against a loopback HTTPS server that answers for
 * the Gate host. GateCheckTest installs that server's seam before each test and clears it after,
 * and runs check on the shared runtime with a client whose timeout each test chooses. A hand-set
 * clock fixes the wall time at now_s, so buy_start times can be placed before, at or after it.
 */
#include "veltrano-core/src/listings.hpp"

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "veltrano-core/tests/market/run_task.hpp"
#include "base/net/test_seam.hpp"
#include "base/numbers.hpp"
#include "base/testing/https_server.hpp"

namespace vl = veltrano_core::listings;
namespace vm = veltrano_core::model;

using namespace std::chrono_literals;
using G = vm::GateListing;

namespace {

constexpr std::int64_t now_s = 1'700'000'000;
const char* const currency_path = "/api/v4/spot/currencies/PEPE";
const char* const pair_path = "/api/v4/spot/currency_pairs/PEPE_USDT";

// Builds a currency body with the two flags the check reads and one it does not.
std::string currency(bool delisted, bool deposit_disabled) {
    return std::string(R"({"currency":"PEPE","delisted":)") + (delisted ? "true" : "false") +
           R"(,"deposit_disabled":)" + (deposit_disabled ? "true" : "false") + R"(,"withdraw_disabled":false})";
}

// Builds a pair body. buy_start is seconds on the same scale as now_s, and 0 sets no start.
std::string pair(std::string_view status, std::int64_t buy_start) {
    return std::string(R"({"id":"PEPE_USDT","trade_status":")") + std::string(status) + R"(","buy_start":)" +
           base::format_int(buy_start) + R"(,"sell_start":0})";
}

// A 404 whose label marks the currency unknown. It means not listed for the currency request and
// no pair for the pair request.
const base::testing::Reply not_found{.status = 404,
                                     .body = R"({"label":"INVALID_CURRENCY","message":"Currency not found"})"};

class GateCheckTest : public ::testing::Test {
protected:
    void SetUp() override { server.install_seam(); }
    void TearDown() override { base::net::clear_test_seam(); }

    // Each call builds a fresh client with its own timeout, so short timeouts apply only to the
    // test that asks for them.
    base::Result<G> check(std::chrono::milliseconds timeout = 10s) {
        base::net::HttpClientOptions options;
        options.timeout = timeout;
        auto client = std::make_shared<const base::net::HttpClient>(options);
        return market_tests::run_task(runtime, vl::check(client, "PEPE", clock));
    }

    base::testing::HttpsServer server{{"api.gateio.ws"}};
    // The wall clock reads now_s seconds, so check compares buy_start with the same now as the
    // decide table.
    base::ManualClock clock{base::SteadyInstant{}, base::WallInstant{} + std::chrono::seconds(now_s)};
    base::async::Runtime& runtime = market_tests::shared_runtime();
};

}  // namespace

TEST(GateDecisionTest, Table) {
    struct Case {
        vl::Currency currency;
        std::optional<vl::Pair> pair;
        G expected;
    };
    // Delisted wins even over a tradable pair. Without a pair the coin is added, with open
    // deposits passed as the flag. A tradable pair is trading unless buy_start lies after now, so
    // a start exactly at now trades. "buyable" also trades. Status matching is case-sensitive, and
    // any other status is a pair added with no start time, whatever buy_start says.
    const Case cases[] = {
        {{true, false}, vl::Pair{"tradable", 0}, G::delisted()},
        {{true, true}, std::nullopt, G::delisted()},
        {{false, false}, std::nullopt, G::coin_added(true)},
        {{false, true}, std::nullopt, G::coin_added(false)},
        {{false, false}, vl::Pair{"tradable", now_s + 3600}, G::pair_added(now_s + 3600)},
        {{false, false}, vl::Pair{"tradable", now_s}, G::trading()},
        {{false, false}, vl::Pair{"buyable", 0}, G::trading()},
        {{false, false}, vl::Pair{"Tradable", 0}, G::pair_added(std::nullopt)},
        {{false, false}, vl::Pair{"untradable", 0}, G::pair_added(std::nullopt)},
        {{false, false}, vl::Pair{"untradable", -5}, G::pair_added(std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_EQ(vl::decide(c.currency, c.pair, now_s), c.expected);
    EXPECT_EQ(G::coin_added(true).short_text(), "Gate: deposits open");
    EXPECT_EQ(G::pair_added(std::nullopt).short_text(), "Gate: pair added");
}

TEST(GateDecisionTest, Addresses) {
    EXPECT_EQ(vl::currency_url("PEPE"), "https://api.gateio.ws/api/v4/spot/currencies/PEPE");
    EXPECT_EQ(vl::pair_url("PEPE"), "https://api.gateio.ws/api/v4/spot/currency_pairs/PEPE_USDT");
}

TEST_F(GateCheckTest, UnknownCurrencyIsNotListedWithoutAPairRequest) {
    // Only the currency path is routed, so any pair request would show up in the count.
    server.route("GET", currency_path, not_found);
    const auto result = check();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, G::not_listed());
    EXPECT_EQ(server.count("GET", pair_path), 0u);
}

TEST_F(GateCheckTest, RepliesToStatuses) {
    struct Case {
        const char* what;
        std::string currency_body;
        base::testing::Reply pair_reply;
        G expected;
    };
    // A 400 with the pair label and a 404 with the currency label both mean no pair yet. Routes
    // are set again on each pass, so one case's replies replace the last ones.
    const std::vector<Case> cases = {
        {"pair unknown", currency(false, false),
         {.status = 400, .body = R"({"label":"INVALID_CURRENCY_PAIR","message":"x"})"}, G::coin_added(true)},
        {"deposits closed", currency(false, true), not_found, G::coin_added(false)},
        {"delisted but trading", currency(true, false), {.body = pair("tradable", 0)}, G::delisted()},
        {"opens later", currency(false, false), {.body = pair("tradable", now_s + 3600)},
         G::pair_added(now_s + 3600)},
        {"opens now", currency(false, false), {.body = pair("tradable", now_s)}, G::trading()},
        {"not trading", currency(false, false), {.body = pair("untradable", 0)}, G::pair_added(std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.route("GET", currency_path, {.body = c.currency_body});
        server.route("GET", pair_path, c.pair_reply);
        const auto result = check();
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST_F(GateCheckTest, FailuresAreErrors) {
    struct Case {
        const char* what;
        base::testing::Reply currency_reply;
        base::testing::Reply pair_reply;
        std::string error;  // the whole text, or a part of it when `exact` is false
        bool exact;
    };
    const std::string address = "https://api.gateio.ws/api/v4/spot/currencies/PEPE";
    // Only the exact upper-case labels count as not found. Any other 4xx, a 429 or a 5xx is an
    // error naming the address, the status and the body. A body must be an object with the read
    // members of the right types, and buy_start must be a whole number that fits 64 bits. A read
    // member that repeats fails with its name.
    const std::vector<Case> cases = {
        {"rate limited", {.status = 429, .body = R"({"label":"TOO_MANY_REQUESTS"})"}, {},
         address + ": 429 Too Many Requests {\"label\":\"TOO_MANY_REQUESTS\"}", true},
        {"lower-case label", {.status = 404, .body = R"({"label":"invalid_currency"})"}, {},
         address + ": 404 Not Found {\"label\":\"invalid_currency\"}", true},
        {"4xx without JSON", {.status = 403, .body = "<html>denied</html>"}, {},
         address + ": 403 Forbidden <html>denied</html>", true},
        {"label of another type", {.status = 404, .body = R"({"label":7})"}, {}, address + ": 404 Not Found", false},
        {"server error on the currency", {.status = 503}, {}, "503 Service Unavailable", false},
        {"server error on the pair", {.body = currency(false, false)}, {.status = 502}, "502 Bad Gateway", false},
        {"currency without deposit_disabled", {.body = R"({"delisted":false})"}, {}, "error decoding response body",
         false},
        {"buy_start a string", {.body = currency(false, false)},
         {.body = R"({"trade_status":"tradable","buy_start":"0"})"}, "error decoding response body", false},
        {"buy_start a fraction", {.body = currency(false, false)},
         {.body = R"({"trade_status":"tradable","buy_start":1.5})"}, "error decoding response body", false},
        {"buy_start beyond 64 bits", {.body = currency(false, false)},
         {.body = R"({"trade_status":"tradable","buy_start":99999999999999999999})"}, "error decoding response body",
         false},
        {"an array", {.body = "[]"}, {}, "error decoding response body", false},
        {"duplicate member", {.body = R"({"delisted":false,"delisted":true,"deposit_disabled":false})"}, {},
         "error decoding response body: duplicate member \"delisted\"", true},
        {"duplicate member of the pair", {.body = currency(false, false)},
         {.body = R"({"trade_status":"tradable","buy_start":0,"buy_start":1})"},
         "error decoding response body: duplicate member \"buy_start\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.route("GET", currency_path, c.currency_reply);
        server.route("GET", pair_path, c.pair_reply);
        const auto result = check();
        ASSERT_FALSE(result);
        const std::string text = result.error().to_string();
        if (c.exact) {
            EXPECT_EQ(text, c.error);
        } else {
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
        }
    }
}

TEST_F(GateCheckTest, MembersTheCheckDoesNotReadMayRepeat) {
    // Repeats in members the check does not read, even inside nested arrays, are not decoding
    // errors.
    server.route("GET", currency_path,
                 {.body = R"({"delisted":false,"deposit_disabled":false,"chain":"ETH","chain":"SOL",)"
                          R"("chains":[{"name":"a","name":"b"}]})"});
    server.route("GET", pair_path, {.body = R"({"trade_status":"tradable","buy_start":0,"fee":"0.2","fee":"0.1"})"});
    const auto result = check();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->kind(), vm::GateListing::Kind::Trading);
}

TEST_F(GateCheckTest, FailedCurrencyRequestSkipsThePair) {
    // A failed currency request ends the check before the pair is asked for.
    server.route("GET", currency_path, {.status = 503});
    server.route("GET", pair_path, {.body = pair("tradable", 0)});
    EXPECT_FALSE(check());
    EXPECT_EQ(server.count("GET", pair_path), 0u);
}

TEST_F(GateCheckTest, PairTimeoutDiscardsADelistedCurrency) {
    server.route("GET", currency_path, {.body = currency(true, false)});
    // The pair is still requested for a delisted currency, and its stall fails the whole check at
    // the 400 ms timeout.
    server.route("GET", pair_path, {.stall = true});
    EXPECT_FALSE(check(400ms));
}

TEST_F(GateCheckTest, HugeErrorBodiesAreCutInTheMessage) {
    // A 100 000-byte error body is cut to keep the message under 1000 characters. A body that
    // never ends fails once the 500 ms timeout passes.
    server.route("GET", currency_path, {.status = 400, .body = std::string(100'000, 'x')});
    const auto result = check();
    ASSERT_FALSE(result);
    EXPECT_LT(result.error().to_string().size(), 1000u);
    server.route("GET", currency_path, {.endless_body = true});
    EXPECT_FALSE(check(500ms));
}

TEST(GateTrustTest, UntrustedCertificateFails) {
    // A certificate from a CA the client does not accept fails the check even though the route
    // would answer not found. This test calls check without a clock.
    base::testing::HttpsServer server({"api.gateio.ws"}, base::testing::TestCa::untrusted());
    server.route("GET", currency_path, not_found);
    server.install_seam();
    base::async::Runtime& runtime = market_tests::shared_runtime();
    auto client = std::make_shared<const base::net::HttpClient>();
    const auto result = market_tests::run_task(runtime, vl::check(client, "PEPE"));
    base::net::clear_test_seam();
    EXPECT_FALSE(result);
}
