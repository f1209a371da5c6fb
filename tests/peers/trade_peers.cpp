/*
 * Fake Solana RPC and Jupiter quote servers for tests, each installed in the test seam on port 443
 * so their host names reach them. FakeSolana answers JSON-RPC POSTs on "/": every call is recorded
 * under the mutex, numbered by how many earlier calls of the same method came before it, and
 * passed with that number to the handler registered for its method. The constructor registers
 * default handlers, which on() can replace. Transactions sent or simulated also get their
 * signature checked against the wallet. FakeJupiter prices quotes from the request's amount unless
 * a fixed reply has been set.
 */
#include "tests/peers/trade_peers.hpp"

#include <charconv>
#include <cmath>

#include "veltrano-core/src/trade/solana/base58.hpp"
#include "base/base64.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"

namespace veltrano::test_peers {
namespace solana = veltrano_core::trade::solana;

// Wraps the result in a JSON-RPC 2.0 envelope whose id is always 1.
base::testing::Reply rpc_result(const json& result) {
    return {.status = 200, .body = json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump()};
}

// Errors also travel with HTTP status 200, inside the JSON-RPC body.
base::testing::Reply rpc_error(const json& error) {
    return {.status = 200, .body = json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", error}}.dump()};
}

base::testing::Reply raw_reply(int status, std::string body) { return {.status = status, .body = std::move(body)}; }

namespace {

// The first signature of a Base64 wire transaction, in base58.
std::string signature_of(const std::string& base64) {
    // An undecodable string, an unparsable transaction or one without signatures all give an empty
    // string, which sendTransaction then returns as its result.
    auto bytes = base::base64::decode(base64);
    if (!bytes) return "";
    auto tx = solana::parse_transaction(*bytes);
    if (!tx || tx->signatures.empty()) return "";
    return solana::to_base58(tx->signatures.front());
}

json token_balance(const std::string& owner, double amount) {
    return {{"accountIndex", 1},
            {"mint", "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"},
            {"owner", owner},
            {"uiTokenAmount", {{"uiAmount", amount}, {"decimals", 6}}}};
}

}  // namespace

FakeSolana::FakeSolana(const solana::Pubkey& wallet, std::vector<std::string> host_names)
    : wallet_(wallet), host_names_(std::move(host_names)), server_(host_names_) {
    server_.handle("POST", "/", [this](const base::testing::ReceivedRequest& r) { return dispatch(r); });
    server_.install_seam(443);

    const std::string owner = solana::to_base58(wallet_);
    // The SOL amount becomes lamports, rounded: 1.25 gives 1250000000. It is read on each call, so
    // a test can change it between calls.
    on("getBalance", [this](const json&, int) {
        return rpc_result({{"context", {{"slot", 1}}}, {"value", static_cast<std::uint64_t>(std::llround(sol.load() * 1e9))}});
    });
    on("getTokenAccountsByOwner", [this](const json&, int) {
        json account = {{"account", {{"data", {{"parsed", {{"info", {{"tokenAmount", {{"uiAmount", usdt.load()}}}}}}}}}}}};
        return rpc_result({{"context", {{"slot", 1}}}, {"value", json::array({account})}});
    });
    on("simulateTransaction", [](const json&, int) {
        return rpc_result({{"context", {{"slot", 1}}},
                           {"value", {{"err", nullptr}, {"logs", {"Program log: a", "Program log: b"}}}}});
    });
    on("sendTransaction", [](const json& params, int) { return rpc_result(signature_of(params[0])); });
    // The first status query (nth 0) reports no status yet and later ones report confirmed, so a
    // client that polls must ask at least twice.
    on("getSignatureStatuses", [](const json&, int nth) {
        if (nth == 0) return rpc_result({{"context", {{"slot", 1}}}, {"value", {nullptr}}});
        return rpc_result({{"context", {{"slot", 1}}},
                           {"value", {{{"confirmationStatus", "confirmed"}, {"err", nullptr}, {"slot", 5}}}}});
    });
    on("getBlockHeight", [this](const json&, int) { return rpc_result(block_height.load()); });
    // The owner's USDT goes from 100 to 175 (+75). The other holder's entries check that only the
    // wallet's balances are counted.
    on("getTransaction", [owner](const json&, int) {
        // A sale of 0.5 SOL for 75 USDT at a fee of 5000 lamports.
        return rpc_result({{"slot", 5},
                           {"meta",
                            {{"err", nullptr},
                             {"fee", 5000},
                             {"preTokenBalances", {token_balance(owner, 100.0), token_balance("someone", 7.0)}},
                             {"postTokenBalances", {token_balance(owner, 175.0), token_balance("someone", 1.0)}}}}});
    });
}

// Takes the lock because dispatch reads the handlers on the server's thread.
void FakeSolana::on(const std::string& method, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method] = std::move(handler);
}

std::vector<RpcCall> FakeSolana::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Filters a snapshot taken by calls(), so the lock is not held while filtering.
std::vector<RpcCall> FakeSolana::calls(const std::string& method) const {
    std::vector<RpcCall> out;
    for (auto& c : calls())
        if (c.method == method) out.push_back(c);
    return out;
}

// Passes only a one-signature transaction whose first account key is the wallet and whose
// signature verifies. Any other shape counts as bad.
void FakeSolana::check_signature(const json& params) {
    bool ok = false;
    if (params.is_array() && !params.empty() && params[0].is_string()) {
        auto bytes = base::base64::decode(params[0].get<std::string>());
        if (bytes) {
            auto tx = solana::parse_transaction(*bytes);
            // The message bytes are what follows the signature list: verify the wallet's signature over them
            // with libsodium directly.
            if (tx && tx->signatures.size() == 1 && tx->message.account_keys.front() == wallet_) {
                // With one signature, the signature count takes a single byte and is followed by
                // the 64-byte signature, so the message starts at offset 65. A 300-byte
                // transaction has a 235-byte message.
                const std::span<const std::uint8_t> message(bytes->data() + 1 + 64, bytes->size() - 1 - 64);
                ok = solana::verify(wallet_, message, tx->signatures.front());
            }
        }
    }
    if (!ok) ++bad_signatures_;
}

base::testing::Reply FakeSolana::dispatch(const base::testing::ReceivedRequest& request) {
    // Parsing without exceptions yields a discarded value on bad JSON. That value is not an
    // object, so the reply is 400.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("method")) return raw_reply(400, "bad request");
    RpcCall call{body["method"].get<std::string>(), body.value("params", json()), request.body};
    Handler handler;
    int nth = 0;
    {
        std::lock_guard lock(mutex_);
        // Counts only earlier calls, before this one is appended, so a method's first call gets
        // nth 0.
        for (const auto& c : calls_)
            if (c.method == call.method) ++nth;
        calls_.push_back(call);
        auto it = handlers_.find(call.method);
        // The handler is copied out so that it runs after the lock is released.
        if (it != handlers_.end()) handler = it->second;
    }
    // The check runs before the handler, and even when no handler is registered.
    if (call.method == "sendTransaction" || call.method == "simulateTransaction") check_signature(call.params);
    // -32601 is the JSON-RPC code for an unknown method.
    if (!handler) return rpc_error({{"code", -32601}, {"message", "Method not found"}});
    return handler(call.params, nth);
}

// For a buy of 0.5 SOL at 150: lamports = 500000000 and usdt_units = 75000000. The buy is ExactOut
// with USDT in and SOL out, and a sell reverses the mints and amounts.
json quote_json(bool buy, double size_sol, double price) {
    const auto lamports = static_cast<std::uint64_t>(std::llround(size_sol * 1e9));
    const auto usdt_units = static_cast<std::uint64_t>(std::llround(size_sol * price * 1e6));
    const std::string usdt = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
    const std::string sol = "So11111111111111111111111111111111111111112";
    return {{"inputMint", buy ? usdt : sol},
            {"inAmount", std::to_string(buy ? usdt_units : lamports)},
            {"outputMint", buy ? sol : usdt},
            {"outAmount", std::to_string(buy ? lamports : usdt_units)},
            {"otherAmountThreshold", "1"},
            {"swapMode", buy ? "ExactOut" : "ExactIn"},
            {"slippageBps", 50},
            {"priceImpactPct", "0.0001"},
            {"routePlan", json::array({{{"percent", 100}, {"swapInfo", {{"label", "Whirlpool"}, {"feeAmount", "12"}}}}})},
            {"contextSlot", 12345},
            {"timeTaken", 0.0123}};
}

FakeJupiter::FakeJupiter() : server_({"lite-api.jup.ag", "api.jup.ag"}) {
    server_.handle("GET", "/swap/v1/quote", [this](const base::testing::ReceivedRequest& r) {
        {
            std::lock_guard lock(mutex_);
            // Once set, the override answers every later quote.
            if (quote_override_) return *quote_override_;
        }
        // Any query containing swapMode=ExactOut is a buy; anything else is priced as a sell.
        const bool buy = r.query.find("swapMode=ExactOut") != std::string::npos;
        std::uint64_t lamports = 0;
        if (auto at = r.query.find("amount="); at != std::string::npos) {
            // Adding 7 skips "amount=". Parsing stops at the first non-digit, and a missing or
            // unparsable amount leaves 0.
            const char* begin = r.query.data() + at + 7;
            std::from_chars(begin, r.query.data() + r.query.size(), lamports);
        }
        // The amount is read as lamports and turned into SOL for quote_json, at its default price.
        return base::testing::Reply{.status = 200, .body = quote_json(buy, static_cast<double>(lamports) / 1e9).dump()};
    });
    server_.install_seam(443);
}

void FakeJupiter::quote_reply(base::testing::Reply reply) {
    std::lock_guard lock(mutex_);
    quote_override_ = std::move(reply);
}

// The prioritization fee is fixed at 1234 lamports, and the reply goes through swap_reply.
void FakeJupiter::swap_transaction(const std::string& base64, std::uint64_t last_valid) {
    swap_reply({.status = 200,
                .body = json{{"swapTransaction", base64},
                             {"lastValidBlockHeight", last_valid},
                             {"prioritizationFeeLamports", 1234}}
                            .dump()});
}

}  // namespace veltrano::test_peers
