/*
 * Posts each JSON-RPC call as one request and splits every operation into a network half and a
 * pure reading half. Each typed operation builds ordered params and goes through `call`, which
 * rejects transport, HTTP-status, JSON and endpoint errors and returns the "result" member. A
 * `read_*` function then turns that result into a typed value. The local `at` helper returns a
 * shared null for missing members, so deep lookups such as a token account's uiAmount never throw;
 * they just end at null and are skipped or reported.
 */
#include "veltrano-core/src/trade/rpc.hpp"

#include <limits>

#include "veltrano-core/src/trade/text.hpp"

namespace veltrano_core::trade::rpc {
namespace async = base::async;

namespace {

// The shared null lets `at` return a reference even for a missing member; chaining `at` on it
// stays null.
const Json null_json;

// A member of an object, or null when the value is no object or lacks it.
const Json& at(const Json& value, std::string_view key) {
    if (!value.is_object()) return null_json;
    auto it = value.find(key);
    return it == value.end() ? null_json : *it;
}

// An integer of 0 or more written without fraction or exponent.
std::optional<std::uint64_t> as_unsigned(const Json& value) {
    // Negative numbers, floats, strings and null all give nullopt.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// This supplies the "found ..." part of type-mismatch errors, e.g. "expected a string, found a
// number".
std::string kind_of(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_array()) return "an array";
    return "an object";
}

// This sums uiAmount over entries whose owner and mint both match. `seen` is only ever set, never
// cleared, so a match in either call of `read_settlement` counts. A matching entry with a
// non-numeric uiAmount still sets `seen` but adds nothing. A non-array yields 0 and leaves `seen`
// alone.
double sum_ui_amounts(const Json& balances, std::string_view owner, std::string_view mint, bool& seen) {
    double sum = 0.0;
    if (!balances.is_array()) return sum;
    for (const auto& entry : balances) {
        const Json& o = at(entry, "owner");
        const Json& m = at(entry, "mint");
        if (!o.is_string() || !m.is_string() || o.get_ref<const std::string&>() != owner ||
            m.get_ref<const std::string&>() != mint)
            continue;
        seen = true;
        const Json& amount = at(at(entry, "uiTokenAmount"), "uiAmount");
        if (amount.is_number()) sum += amount.get<double>();
    }
    return sum;
}

}  // namespace

// OrderedJson keeps insertion order, so the body reads id, jsonrpc, method, params, with params in
// the order the caller built them. The id is fixed at 1 since each request carries one call.
std::string request_body(std::string_view method, const OrderedJson& params) {
    OrderedJson body;
    body["id"] = 1;
    body["jsonrpc"] = "2.0";
    body["method"] = method;
    body["params"] = params;
    return base::json::dump_compact(body);
}

async::Task<base::Result<Json>> Rpc::call(std::string method, OrderedJson params) const {
    base::net::HttpRequest request;
    request.method = base::net::Method::post;
    request.url = rpc_url_;
    request.headers.push_back({"Content-Type", "application/json", false});
    request.body = request_body(method, params);

    auto reply = co_await client_->send(std::move(request));
    if (!reply) co_return base::fail(std::move(reply).error());
    if (reply->status >= 400) co_return base::fail("HTTP status " + std::to_string(reply->status));
    auto json = base::json::parse(reply->body);
    if (!json) co_return base::fail(std::move(json).error());

    // An "error" member wins over any "result". Its message is used when it is a string; otherwise
    // the whole error object is dumped compact.
    if (json->is_object()) {
        if (auto error = json->find("error"); error != json->end()) {
            const Json& message = at(*error, "message");
            const std::string text =
                message.is_string() ? message.get<std::string>() : base::json::dump_compact(*error);
            co_return base::fail(method + ": " + outside(text));
        }
    }
    // A reply without "result" (or one that is no object) yields JSON null rather than failing;
    // the readers then report what they miss.
    co_return Json(at(*json, "result"));
}

// Example: a value of 1500000000 lamports gives 1.5 SOL. A missing, negative or fractional value
// fails.
base::Result<double> read_sol_balance(const Json& result) {
    const auto lamports = as_unsigned(at(result, "value"));
    if (!lamports) return base::fail("getBalance: no value");
    return static_cast<double>(*lamports) / 1e9;
}

// This adds uiAmount across every token account of the owner for the mint. An empty account list
// gives 0 rather than failing, and accounts without a numeric amount are skipped.
base::Result<double> read_token_balance(const Json& result) {
    const Json& value = at(result, "value");
    if (!value.is_array()) return base::fail("getTokenAccountsByOwner: no value");
    double total = 0.0;
    for (const auto& account : value) {
        const Json& amount =
            at(at(at(at(at(at(account, "account"), "data"), "parsed"), "info"), "tokenAmount"), "uiAmount");
        if (amount.is_number()) total += amount.get<double>();
    }
    return total;
}

// A null "err" means success, so `err` is set only when it is something else. Non-string log lines
// are dropped.
base::Result<Simulation> read_simulation(const Json& result) {
    const Json& value = at(result, "value");
    // A reply without a simulation result is no evidence that the transaction would succeed.
    if (!value.is_object()) return base::fail("simulateTransaction: no value");
    Simulation sim;
    if (const Json& err = at(value, "err"); !err.is_null()) sim.err = err;
    if (const Json& logs = at(value, "logs"); logs.is_array())
        for (const auto& line : logs)
            if (line.is_string()) sim.logs.push_back(line.get<std::string>());
    return sim;
}

// A missing, empty or null first entry gives nullopt. Only the first entry is read, because
// `signature_status` asks about a single signature.
std::optional<SignatureStatus> read_signature_status(const Json& result) {
    const Json& value = at(result, "value");
    if (!value.is_array() || value.empty() || value[0].is_null()) return std::nullopt;
    const Json& entry = value[0];
    SignatureStatus status;
    if (const Json& err = at(entry, "err"); !err.is_null()) status.err = err;
    if (const Json& level = at(entry, "confirmationStatus"); level.is_string())
        status.confirmation_status = level.get<std::string>();
    return status;
}

// A null result gives nullopt. Without "meta", both sums see null and give 0, so has_meta and
// owner_seen both come out false. Example: pre 10 and post 12.5 give a change of 2.5, and a fee of
// 5000 lamports gives 0.000005 SOL. A missing fee reads as 0.
std::optional<Settlement> read_settlement(const Json& result, std::string_view owner, std::string_view mint) {
    if (result.is_null()) return std::nullopt;
    const Json& meta = at(result, "meta");
    Settlement out;
    out.has_meta = meta.is_object();
    bool seen = false;
    const double post = sum_ui_amounts(at(meta, "postTokenBalances"), owner, mint, seen);
    const double pre = sum_ui_amounts(at(meta, "preTokenBalances"), owner, mint, seen);
    out.owner_seen = seen;
    out.token_change = post - pre;
    const auto fee = as_unsigned(at(meta, "fee"));
    out.fee_sol = fee ? static_cast<double>(*fee) / 1e9 : 0.0;
    return out;
}

// Reads at "confirmed" commitment.
async::Task<base::Result<double>> Rpc::sol_balance(std::string owner) const {
    OrderedJson params = OrderedJson::array({owner, {{"commitment", "confirmed"}}});
    auto result = co_await call("getBalance", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    co_return read_sol_balance(*result);
}

// The mint filter limits the result to that token's accounts. jsonParsed is what gives
// `read_token_balance` the parsed.info.tokenAmount path.
async::Task<base::Result<double>> Rpc::token_balance(std::string owner, std::string mint) const {
    OrderedJson params = OrderedJson::array(
        {owner, {{"mint", mint}}, {{"commitment", "confirmed"}, {"encoding", "jsonParsed"}}});
    auto result = co_await call("getTokenAccountsByOwner", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    co_return read_token_balance(*result);
}

// sigVerify makes the simulation check the signatures too, so an unsigned or wrongly signed
// transaction is rejected here.
async::Task<base::Result<Simulation>> Rpc::simulate(std::string transaction_base64) const {
    OrderedJson params = OrderedJson::array(
        {transaction_base64, {{"commitment", "processed"}, {"encoding", "base64"}, {"sigVerify", true}}});
    auto result = co_await call("simulateTransaction", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    co_return read_simulation(*result);
}

// The node is asked not to retry on its own (maxRetries 0) and to skip its preflight check.
// Anything other than a string signature is an error naming the type found.
async::Task<base::Result<std::string>> Rpc::send(std::string transaction_base64) const {
    OrderedJson params = OrderedJson::array(
        {transaction_base64, {{"encoding", "base64"}, {"maxRetries", 0}, {"skipPreflight", true}}});
    auto result = co_await call("sendTransaction", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    if (!result->is_string()) co_return base::fail("expected a string, found " + kind_of(*result));
    co_return result->get<std::string>();
}

async::Task<base::Result<std::optional<SignatureStatus>>> Rpc::signature_status(std::string signature) const {
    // The method takes a list of signatures; this sends a list of one.
    OrderedJson params = OrderedJson::array({OrderedJson::array({signature})});
    auto result = co_await call("getSignatureStatuses", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    co_return read_signature_status(*result);
}

async::Task<base::Result<std::uint64_t>> Rpc::block_height() const {
    // The commitment goes in a config object, which is the sole parameter.
    OrderedJson params = OrderedJson::array({OrderedJson{{"commitment", "confirmed"}}});
    auto result = co_await call("getBlockHeight", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    const auto height = as_unsigned(*result);
    if (!height) co_return base::fail("expected an unsigned integer, found " + kind_of(*result));
    co_return *height;
}

async::Task<base::Result<std::optional<Settlement>>> Rpc::settlement(std::string signature, std::string owner,
                                                                    std::string mint) const {
    OrderedJson params = OrderedJson::array(
        {signature,
         {{"commitment", "confirmed"}, {"encoding", "jsonParsed"}, {"maxSupportedTransactionVersion", 0}}});
    auto result = co_await call("getTransaction", std::move(params));
    if (!result) co_return base::fail(std::move(result).error());
    co_return read_settlement(*result, owner, mint);
}

}  // namespace veltrano_core::trade::rpc
