/*
 * Tests how a token is picked from a Jupiter search reply, and the network lookup around that.
 * pick_token receives JSON built by the token helper and must choose among verified candidates
 * whose symbol matches after leading dollar signs are dropped and case is ignored, and whose
 * numeric liquidity is at least 100 000. It takes the largest liquidity, and the later candidate
 * on a tie. The lookup tests run lookup_token against a local HTTPS server installed through the
 * network test seam, on the process-wide runtime. They check the request sent, the unit taken from
 * the JupiterApi, and that HTTP, decoding, timeout and certificate failures come back as errors
 * rather than as "no token".
 */
#include "veltrano-core/src/token_lookup.hpp"

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "veltrano-core/tests/market/run_task.hpp"
#include "base/json.hpp"
#include "base/numbers.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/https_server.hpp"

namespace vmk = veltrano_core::market;
namespace vm = veltrano_core::model;

using namespace std::chrono_literals;

namespace {

// Lets cases be written as reply text. A reply that does not parse fails the test with the text
// attached.
std::optional<vm::JupToken> pick(std::string_view symbol, std::string_view reply) {
    auto parsed = base::json::parse(reply);
    EXPECT_TRUE(parsed) << reply;
    return vmk::pick_token(symbol, *parsed);
}

// Builds one candidate object. Liquidity is written with format_shortest, so 99999.99 stays
// distinct from the 100 000 floor. extra supplies the decimals and name members, so cases can make
// them malformed or leave them out.
std::string token(std::string_view symbol, double liquidity, std::string_view id = "mint",
                  std::string_view extra = R"("decimals":6,"name":"Token")", bool verified = true) {
    return std::string(R"({"isVerified":)") + (verified ? "true" : "false") + R"(,"symbol":")" + std::string(symbol) +
           R"(","liquidity":)" + base::format_shortest(liquidity) + R"(,"id":")" + std::string(id) + "\"," +
           std::string(extra) + "}";
}

}  // namespace

TEST(PickTokenTest, Candidates) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::string> mint;
    };
    // The winner is chosen first and checked afterwards. When the highest-liquidity candidate has
    // decimals written with a fraction or exponent, decimals below zero or above 255, or a numeric
    // id, the result is no token, even though a valid smaller candidate exists. Elements that are
    // not objects, and objects without the needed members, are passed over.
    const std::vector<Case> cases = {
        {"dollar signs", "[" + token("$$WIF", 250000, "wif") + "]", "wif"},
        {"lower case", "[" + token("wif", 250000, "wif") + "]", "wif"},
        {"largest liquidity, either order",
         "[" + token("WIF", 150000, "small") + "," + token("WIF", 5000000, "big") + "]", "big"},
        {"largest liquidity, other order",
         "[" + token("WIF", 5000000, "big") + "," + token("WIF", 150000, "small") + "]", "big"},
        {"tie goes to the later", "[" + token("WIF", 200000, "first") + "," + token("WIF", 200000, "second") + "]",
         "second"},
        {"not verified", "[" + token("WIF", 250000, "x", R"("decimals":6,"name":"n")", false) + "]", std::nullopt},
        {"liquidity just below", "[" + token("WIF", 99999.99, "x") + "]", std::nullopt},
        {"liquidity exactly the floor", "[" + token("WIF", 100000, "x") + "]", "x"},
        {"liquidity missing", R"([{"isVerified":true,"symbol":"WIF","id":"x","decimals":6,"name":"n"}])",
         std::nullopt},
        {"liquidity a string",
         R"([{"isVerified":true,"symbol":"WIF","liquidity":"500000","id":"x","decimals":6,"name":"n"}])",
         std::nullopt},
        {"verified as a string",
         R"([{"isVerified":"true","symbol":"WIF","liquidity":500000,"id":"x","decimals":6,"name":"n"}])",
         std::nullopt},
        {"other symbol", "[" + token("WIFF", 250000) + "," + token("WI", 250000) + "," + token("W-F", 250000) + "]",
         std::nullopt},
        {"best has fractional decimals",
         "[" + token("WIF", 150000, "ok") + "," + token("WIF", 900000, "best", R"("decimals":9.0,"name":"n")") + "]",
         std::nullopt},
        {"best has decimals 300",
         "[" + token("WIF", 150000, "ok") + "," + token("WIF", 900000, "best", R"("decimals":300,"name":"n")") + "]",
         std::nullopt},
        {"best has negative decimals", "[" + token("WIF", 900000, "best", R"("decimals":-1,"name":"n")") + "]",
         std::nullopt},
        {"best has an exponent", "[" + token("WIF", 900000, "best", R"("decimals":9e0,"name":"n")") + "]",
         std::nullopt},
        {"best has a numeric id",
         R"([{"isVerified":true,"symbol":"WIF","liquidity":500000,"id":5,"decimals":6,"name":"n"}])", std::nullopt},
        {"elements of other shapes are skipped", R"([1,"x",null,[],{}, )" + token("WIF", 250000, "wif") + "]", "wif"},
        {"empty", "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picked = pick("WIF", c.reply);
        ASSERT_EQ(picked.has_value(), c.mint.has_value());
        if (picked) {
            EXPECT_EQ(picked->mint, *c.mint);
        }
    }
}

TEST(PickTokenTest, TokenFields) {
    // decimals is taken as given from 0 up to 255. name becomes empty when it is missing or not a
    // string, and the token is still accepted.
    const auto full = pick("BONK", "[" + token("BONK", 1e9, "DezX", R"("decimals":5,"name":"Bonk")") + "]");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (vm::JupToken{"DezX", 5, "Bonk"}));
    const auto nameless = pick("BONK", "[" + token("BONK", 1e9, "DezX", R"("decimals":0)") + "]");
    ASSERT_TRUE(nameless);
    EXPECT_EQ(*nameless, (vm::JupToken{"DezX", 0, ""}));
    const auto odd_name = pick("BONK", "[" + token("BONK", 1e9, "DezX", R"("decimals":255,"name":7)") + "]");
    ASSERT_TRUE(odd_name);
    EXPECT_EQ(odd_name->name, "");
    EXPECT_EQ(odd_name->decimals, 255);
}

// Each test gets a fresh server answering for both Jupiter hosts and an unkeyed JupiterApi.
// TearDown removes the seam that tests install, so it does not outlive the test.
class TokenLookupTest : public ::testing::Test {
protected:
    void TearDown() override { base::net::clear_test_seam(); }

    // Makes a new client per call so each lookup has its own timeout, then runs the task to
    // completion on the shared runtime. On failure the outcome holds an error; on success it holds
    // an optional token, empty when nothing qualified.
    vmk::LookupOutcome lookup(const std::string& symbol, std::chrono::milliseconds timeout = 10s) {
        base::net::HttpClientOptions options;
        options.timeout = timeout;
        auto client = std::make_shared<const base::net::HttpClient>(options);
        return market_tests::run_task(runtime, vmk::lookup_token(*jupiter, client, symbol));
    }

    // Both hosts are served because the keyed test expects its request, with the key, to arrive as
    // well.
    base::testing::HttpsServer server{{"lite-api.jup.ag", "api.jup.ag"}};
    std::shared_ptr<veltrano_core::jupiter::JupiterApi> jupiter =
        veltrano_core::jupiter::JupiterApi::create(std::nullopt, std::nullopt);
    base::async::Runtime& runtime = market_tests::shared_runtime();
};

TEST_F(TokenLookupTest, FindsTheTokenAndTakesFromTheBudget) {
    server.install_seam();
    server.route("GET", "/tokens/v2/search",
                 {.body = "[" + token("WIF", 3e6, "EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm",
                                      R"("decimals":6,"name":"dogwifhat")") +
                          "]"});
    const auto found = lookup("WIF");
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    EXPECT_EQ(**found, (vm::JupToken{"EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm", 6, "dogwifhat"}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/tokens/v2/search?query=WIF");
    EXPECT_EQ(received[0].header("x-api-key"), "");
    // held() counts one unit taken from the JupiterApi for the one request made.
    EXPECT_EQ(jupiter->held(), 1u);
}

TEST_F(TokenLookupTest, KeyedAccessSendsTheKeyToTheKeyedHost) {
    server.install_seam();
    server.route("GET", "/tokens/v2/search", {.body = "[]"});
    // Replacing jupiter before the call makes this lookup use the keyed instance; the server still
    // receives exactly one request.
    jupiter = veltrano_core::jupiter::JupiterApi::create("k-123", std::nullopt);
    const auto found = lookup("WIF");
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);  // nothing qualified: no token, no error
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].header("x-api-key"), "k-123");
}

TEST_F(TokenLookupTest, FailuresAreErrors) {
    struct Case {
        base::testing::Reply reply;
        std::string error_contains;
    };
    // Non-success statuses fail even with a valid body. A JSON object instead of an array, invalid
    // JSON, a repeated symbol member and 1000 levels of nesting each fail while decoding.
    const std::vector<Case> cases = {
        {{.status = 429, .body = "slow down"}, "429 Too Many Requests"},
        {{.status = 500, .body = "[]"}, "500 Internal Server Error"},
        {{.status = 503}, "503 Service Unavailable"},
        {{.body = R"({"tokens":[]})"}, "error decoding response body"},
        {{.body = "not json"}, "error decoding response body: invalid JSON"},
        {{.body = R"([{"symbol":"WIF","symbol":"WIF"}])"}, "duplicate member"},
        {{.body = std::string(1000, '[') + std::string(1000, ']')}, "nested too deeply"},
    };
    server.install_seam();
    // route replaces the answer for the path, so one server serves each case in turn.
    for (const auto& c : cases) {
        server.route("GET", "/tokens/v2/search", c.reply);
        const auto found = lookup("WIF");
        ASSERT_FALSE(found) << c.error_contains;
        EXPECT_NE(found.error().to_string().find(c.error_contains), std::string::npos) << found.error().to_string();
    }
}

// Duplicate members are refused only among those the pick reads. Repeated tags, audit.isSus and
// firstPool.id still decode, while a repeated name, decimals or isVerified fails with the decoding
// message at the very start of the error text.
TEST_F(TokenLookupTest, OnlyTheMembersReadMustComeOnce) {
    const std::string mint = "EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm";
    server.install_seam();
    // Members the pick never reads may repeat, at any depth; the token is found.
    server.route("GET", "/tokens/v2/search",
                 {.body = "[" + token("WIF", 3e6, mint,
                                      R"("decimals":6,"name":"dogwifhat","tags":["a"],"tags":[],)"
                                      R"("audit":{"isSus":false,"isSus":true},"firstPool":{"id":"x","id":"y"})") +
                          "]"});
    const auto found = lookup("WIF");
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->mint, mint);
    // A member the pick reads, given twice in any candidate, makes the reply unreadable.
    for (const std::string repeated : {R"("name":"a","name":"b")", R"("decimals":6,"decimals":6)",
                                       R"("isVerified":true,"isVerified":true)"}) {
        server.route("GET", "/tokens/v2/search",
                     {.body = "[" + token("WIF", 3e6, mint, repeated + R"(,"x":0)") + "]"});
        const auto refused = lookup("WIF");
        ASSERT_FALSE(refused) << repeated;
        EXPECT_EQ(refused.error().to_string().find("error decoding response body: duplicate member"), 0u)
            << refused.error().to_string();
    }
}

TEST_F(TokenLookupTest, LongNamesAreCut) {
    server.install_seam();
    server.route("GET", "/tokens/v2/search",
                 {.body = "[" + token("WIF", 3e6, "EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm",
                                      R"("decimals":6,"name":")" + std::string(1'000'000, 'w') + "\"") +
                          "]"});
    const auto found = lookup("WIF");
    ASSERT_TRUE(found && *found);
    // A name of one million characters comes back cut to max_token_name_chars characters, followed
    // by a single ellipsis character.
    EXPECT_EQ((*found)->name, std::string(vm::max_token_name_chars, 'w') + "\u2026");
}

// A stalled reply and an endless body both end only through the client timeout, which is set short
// here. A connection closed without a reply fails under the default timeout.
TEST_F(TokenLookupTest, TimeoutsAndEndlessBodiesFail) {
    server.install_seam();
    server.route("GET", "/tokens/v2/search", {.stall = true});
    EXPECT_FALSE(lookup("WIF", 300ms));
    server.route("GET", "/tokens/v2/search", {.endless_body = true});
    EXPECT_FALSE(lookup("WIF", 500ms));
    server.route("GET", "/tokens/v2/search", {.close_without_reply = true});
    EXPECT_FALSE(lookup("WIF"));
}

// The server presents a certificate from a CA the client does not accept, so no request reaches
// it. This test has no fixture TearDown, so the seam is cleared by hand, before the assertions,
// because a failing ASSERT returns early.
TEST(TokenLookupTrustTest, UntrustedCertificateFails) {
    base::testing::HttpsServer server({"lite-api.jup.ag"}, base::testing::TestCa::untrusted());
    server.route("GET", "/tokens/v2/search", {.body = "[]"});
    server.install_seam();
    base::async::Runtime& runtime = market_tests::shared_runtime();
    auto client = std::make_shared<const base::net::HttpClient>();
    auto jupiter = veltrano_core::jupiter::JupiterApi::create(std::nullopt, std::nullopt);
    const auto found = market_tests::run_task(runtime, vmk::lookup_token(*jupiter, client, "WIF"));
    base::net::clear_test_seam();
    ASSERT_FALSE(found);
    EXPECT_EQ(server.received().size(), 0u);
}
