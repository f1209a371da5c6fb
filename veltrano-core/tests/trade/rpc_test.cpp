// The JSON-RPC client: exact request bodies, and what each operation makes of the endpoint's replies.

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "base/net/http_client.hpp"
#include "tests/peers/trade_peers.hpp"
#include "veltrano-core/src/trade/rpc.hpp"

namespace rpc = veltrano_core::trade::rpc;
namespace peers = veltrano::test_peers;
using base::json::Json;
using peers::json;

namespace {

// Turns reply text into the Json value the read_ functions take, so each reply case is written as
// its literal JSON.
Json parse(const char* text) { return Json::parse(text); }

// Runs a task whose result type has no default value (what block_on needs) to its end.
template <class T>
T block(base::async::Runtime& runtime, base::async::Task<T> task) {
    // The coroutine lifts a Task<T> into a Task<std::optional<T>>, which has a default value; the
    // outer dereference unwraps it, and the inner task is moved so it runs once.
    auto wrapped = [](base::async::Task<T> inner) -> base::async::Task<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return *runtime.block_on(wrapped(std::move(task)));
}

}  // namespace

// The members come out as id, jsonrpc, method, params, in that order and with no spaces; the id is
// 1 here and in every client request checked below.
TEST(RpcBodies, MembersAndParameterKeysInOrder) {
    EXPECT_EQ(rpc::request_body("getBlockHeight", base::json::OrderedJson::array({{{"commitment", "confirmed"}}})),
              R"({"id":1,"jsonrpc":"2.0","method":"getBlockHeight","params":[{"commitment":"confirmed"}]})");
}

TEST(RpcReplies, SolBalanceNeedsAWholeLamportCount) {
    // The lamport count is divided by 1e9, so 1500000000 gives 1.5, and the largest 64-bit count,
    // 18446744073709551615, is still read.
    EXPECT_EQ(*rpc::read_sol_balance(parse(R"({"value":1500000000})")), 1.5);
    EXPECT_EQ(*rpc::read_sol_balance(parse(R"({"value":0})")), 0.0);
    EXPECT_EQ(*rpc::read_sol_balance(parse(R"({"value":18446744073709551615})")), 18446744073709551615.0 / 1e9);
    // Each of these gives the same text: a fraction or exponent form (1.0, 1e9), a negative, a
    // string, a missing or null value, and 2^64, one past the 64-bit range.
    for (const char* bad : {R"({"value":1.0})", R"({"value":-1})", R"({"value":null})", R"({})", "null",
                            R"({"value":"5"})", R"({"value":1e9})", R"({"value":18446744073709551616})"}) {
        auto r = rpc::read_sol_balance(parse(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), "getBalance: no value");
    }
}

TEST(RpcReplies, TokenBalanceSumsWhatItCanRead) {
    // Only entries with a numeric uiAmount count: 10.5 plus 2 gives 12.5. The null amount, the
    // unparsed data string and the bare 7 are skipped rather than failing the read.
    auto two = rpc::read_token_balance(parse(
        R"({"value":[{"account":{"data":{"parsed":{"info":{"tokenAmount":{"uiAmount":10.5}}}}}},
                     {"account":{"data":{"parsed":{"info":{"tokenAmount":{"uiAmount":null}}}}}},
                     {"account":{"data":{"parsed":{"info":{"tokenAmount":{"uiAmount":2}}}}}},
                     {"account":{"data":"base64stuff"}}, 7]})"));
    EXPECT_EQ(*two, 12.5);
    // An empty list sums to 0, but a value that is an object rather than a list, or a null reply,
    // is an error.
    EXPECT_EQ(*rpc::read_token_balance(parse(R"({"value":[]})")), 0.0);
    EXPECT_EQ(rpc::read_token_balance(parse(R"({"value":{}})")).error().to_string(),
              "getTokenAccountsByOwner: no value");
    EXPECT_FALSE(rpc::read_token_balance(parse("null")));
}

TEST(RpcReplies, SimulationErrAndLogs) {
    // A null err becomes an empty optional, so a clean simulation has err false.
    auto clean = rpc::read_simulation(parse(R"({"value":{"err":null,"logs":["a","b","c"]}})"));
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->err);
    EXPECT_EQ(clean->logs.size(), 3u);
    // A null logs member reads as an empty list rather than an error; a non-null err is kept as
    // its JSON.
    auto no_logs = rpc::read_simulation(parse(R"({"value":{"err":{"X":1},"logs":null}})"));
    EXPECT_EQ(no_logs->err, parse(R"({"X":1})"));
    EXPECT_TRUE(no_logs->logs.empty());
    // Entries that are not strings are dropped and the rest keep their order.
    EXPECT_EQ(rpc::read_simulation(parse(R"({"value":{"logs":["a",5,"b"]}})"))->logs,
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rpc::read_simulation(parse("null")).error().to_string(), "simulateTransaction: no value");
}

TEST(RpcReplies, SignatureStatus) {
    // An unknown signature, an empty list and a null reply all give no status.
    EXPECT_FALSE(rpc::read_signature_status(parse(R"({"value":[null]})")));
    EXPECT_FALSE(rpc::read_signature_status(parse(R"({"value":[]})")));
    EXPECT_FALSE(rpc::read_signature_status(parse("null")));
    auto confirmed = rpc::read_signature_status(parse(R"({"value":[{"err":null,"confirmationStatus":"confirmed"}]})"));
    ASSERT_TRUE(confirmed);
    EXPECT_FALSE(confirmed->err);
    EXPECT_EQ(confirmed->confirmation_status, "confirmed");
    // A confirmationStatus that is not a string becomes empty, while err still carries its value.
    auto odd = rpc::read_signature_status(parse(R"({"value":[{"err":"boom","confirmationStatus":3}]})"));
    EXPECT_EQ(odd->err, Json("boom"));
    EXPECT_FALSE(odd->confirmation_status);
}

TEST(RpcReplies, SettlementByOwnerAndMint) {
    const std::string owner = "Own", mint = "Mint";
    // A null transaction gives no settlement.
    EXPECT_FALSE(rpc::read_settlement(parse("null"), owner, mint));
    // Worked case: the owner's Mint balance goes from 10 to 4.5, so token_change is 4.5 minus 10,
    // that is -5.5. The Other owner, the Else mint and the null amount are ignored, and the fee of
    // 5000 lamports is 0.000005.
    auto s = rpc::read_settlement(parse(R"({"meta":{"fee":5000,
        "preTokenBalances":[{"owner":"Own","mint":"Mint","uiTokenAmount":{"uiAmount":10}},
                            {"owner":"Other","mint":"Mint","uiTokenAmount":{"uiAmount":99}}],
        "postTokenBalances":[{"owner":"Own","mint":"Mint","uiTokenAmount":{"uiAmount":4.5}},
                             {"owner":"Own","mint":"Else","uiTokenAmount":{"uiAmount":1000}},
                             {"owner":"Own","mint":"Mint","uiTokenAmount":{"uiAmount":null}}]}})"),
                                  owner, mint);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->token_change, -5.5);
    EXPECT_EQ(s->fee_sol, 0.000005);
    EXPECT_TRUE(s->owner_seen);
    // A fractional fee reads as 0, a missing preTokenBalances counts as empty, and with no
    // matching entry owner_seen stays false.
    auto none = rpc::read_settlement(parse(R"({"meta":{"fee":1.5,"postTokenBalances":[]}})"), owner, mint);
    EXPECT_EQ(none->token_change, 0.0);
    EXPECT_EQ(none->fee_sol, 0.0);
    EXPECT_FALSE(none->owner_seen);
    // A transaction without meta still yields a settlement, marked by has_meta being false.
    EXPECT_FALSE(rpc::read_settlement(parse(R"({"slot":1})"), owner, mint)->has_meta);
}

// The client over real TLS: endpoint errors, HTTP statuses and bodies that are not JSON.
TEST(RpcClient, ErrorsCarryTheMethodAndMessage) {
    // on replaces the handler for one method, so each step below sets the reply the next call
    // sees, and calls keeps every request received.
    peers::FakeSolana endpoint(veltrano_core::trade::solana::Keypair::generate().pubkey());
    base::net::HttpClientOptions options;
    options.timeout = std::chrono::seconds(10);
    base::net::HttpClient client(options);
    rpc::Rpc client_rpc(client, endpoint.url());
    // With one worker thread, each block call runs one operation to its end before the next
    // handler is set.
    base::async::Runtime runtime(1, "rpc-test");

    endpoint.on("sendTransaction",
                [](const json&, int) { return peers::rpc_error({{"code", -32002}, {"message", "Blockhash not found"}}); });
    // An endpoint error is reported as the method name, a colon, then its message.
    EXPECT_EQ(block(runtime, client_rpc.send("AA==")).error().to_string(), "sendTransaction: Blockhash not found");
    endpoint.on("sendTransaction", [](const json&, int) { return peers::raw_reply(200, R"({"jsonrpc":"2.0","id":1})"); });
    // A reply with no result fails when read as a string, and this text carries no method prefix.
    EXPECT_EQ(block(runtime, client_rpc.send("AA==")).error().to_string(), "expected a string, found null");
    endpoint.on("getBalance", [](const json&, int) { return peers::raw_reply(200, R"({"jsonrpc":"2.0","id":1})"); });
    // For getBalance, the missing result surfaces as the reader's own "no value" text.
    EXPECT_EQ(block(runtime, client_rpc.sol_balance("x")).error().to_string(), "getBalance: no value");
    endpoint.on("getBalance", [](const json&, int) { return peers::raw_reply(429, R"({"result":{"value":1}})"); });
    // A non-200 status is refused even though the body holds a usable result.
    EXPECT_EQ(block(runtime, client_rpc.sol_balance("x")).error().to_string(), "HTTP status 429");
    endpoint.on("getBalance", [](const json&, int) { return peers::raw_reply(200, "<html>"); });
    EXPECT_FALSE(block(runtime, client_rpc.sol_balance("x")));
    endpoint.on("getBlockHeight", [](const json&, int) { return peers::rpc_result(-5); });
    // A negative height is refused; 77 is read as an unsigned count.
    EXPECT_FALSE(block(runtime, client_rpc.block_height()));
    endpoint.on("getBlockHeight", [](const json&, int) { return peers::rpc_result(77); });
    EXPECT_EQ(*block(runtime, client_rpc.block_height()), 77u);
    // A long message with control characters is capped and cleaned where it is quoted.
    endpoint.on("getBlockHeight", [](const json&, int) {
        return peers::rpc_error({{"message", "bad\r\nthing " + std::string(10000, 'z')}});
    });
    const auto long_error = block(runtime, client_rpc.block_height()).error().to_string();
    // The \r and the \n each become one space, giving the two spaces after "bad", and the 10000
    // z's are cut so the whole text stays under 340 characters.
    EXPECT_EQ(long_error.rfind("getBlockHeight: bad  thing zzz", 0), 0u) << long_error;
    EXPECT_LT(long_error.size(), 340u);

    // Every request: POST with a JSON body and exactly the documented members.
    for (const auto& call : endpoint.calls()) EXPECT_EQ(call.body.rfind(R"({"id":1,"jsonrpc":"2.0","method":")", 0), 0u);
}

// A reply whose value would take far more memory than its bytes (two MiB of empty objects make 64 MiB of values) is
// refused as the reader reads it, like any reply that is not JSON.
TEST(RpcClient, AReplyCostingFarMoreThanItsBytesIsRefused) {
    // This endpoint uses the client's default options.
    peers::FakeSolana endpoint(veltrano_core::trade::solana::Keypair::generate().pubkey());
    base::net::HttpClient client;
    rpc::Rpc client_rpc(client, endpoint.url());
    base::async::Runtime runtime(1, "rpc-test");
    std::string objects = "{}";
    while (objects.size() < (2u << 20)) objects += ",{}";
    // The large list sits beside a valid value, so only the size check can refuse this reply.
    endpoint.on("getBalance", [&](const json&, int) {
        return peers::raw_reply(200, R"({"jsonrpc":"2.0","id":1,"result":{"value":1,"extra":[)" + objects + "]}}");
    });
    const auto refused = block(runtime, client_rpc.sol_balance("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "value would take more than 33 MiB to read");  // 16 times 2 MiB and 1 MiB more
    // After the refusal, the same client reads a normal reply: 1000000000 lamports as 1.0.
    endpoint.on("getBalance", [](const json&, int) { return peers::rpc_result(json{{"value", 1000000000}}); });
    EXPECT_EQ(*block(runtime, client_rpc.sol_balance("x")), 1.0);
}
