/*
 * Builds Jupiter quote and swap requests and reads their replies, keeping each pure step (query,
 * body, reply reading) apart from the network step that uses it. `quote` waits for one slot of the
 * shared budget, GETs the quote path with `quote_query`, and `read_quote` turns the reply into a
 * USDT amount and price. `build` takes another slot, POSTs `swap_body`, which carries the quote
 * reply back unchanged, and `read_swap` decodes the transaction bytes and last valid block height.
 * Transport and HTTP errors get a "Jupiter quote" or "Jupiter swap" context; reply-reading errors
 * come back as they are.
 */
#include "veltrano-core/src/trade/jupiter.hpp"

#include <cmath>
#include <limits>

#include "base/numbers.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "base/base64.hpp"

namespace veltrano_core::trade::jupiter {
namespace async = base::async;
using base::json::Json;

// Example: 0.25 SOL gives 250000000 lamports; 1.5e-9 SOL rounds to 2.
std::uint64_t lamports_of(double size_sol) {
    const double lamports = std::round(size_sol * 1e9);  // halves away from zero
    // Zero, negative and NaN sizes all land here, since every comparison with NaN is false.
    if (!(lamports > 0.0)) return 0;
    // This is 2^64 as a double. Casting a value at or above it to uint64 would be undefined, so it
    // saturates instead.
    if (lamports >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(lamports);
}

// The amount is always in SOL lamports. A buy spends USDT for an exact SOL output (ExactOut), and
// a sell spends an exact SOL input (ExactIn). Example: a buy of 0.5 SOL at 50 bps ends
// "&amount=500000000&swapMode=ExactOut&slippageBps=50".
std::string quote_query(bool buy, double size_sol, std::uint16_t slippage_bps) {
    const std::string_view input = buy ? usdt_mint : wrapped_sol_mint;
    const std::string_view output = buy ? wrapped_sol_mint : usdt_mint;
    return "inputMint=" + base::net::percent_encode(input) + "&outputMint=" + base::net::percent_encode(output) +
           "&amount=" + base::format_uint(lamports_of(size_sol)) + "&swapMode=" + (buy ? "ExactOut" : "ExactIn") +
           "&slippageBps=" + base::format_uint(slippage_bps);
}

base::Result<Quote> read_quote(Json reply, bool buy, double size_sol) {
    // The USDT side of the quote is the input on a buy and the output on a sell.
    const char* field = buy ? "inAmount" : "outAmount";
    std::optional<double> units;
    if (reply.is_object())
        if (auto it = reply.find(field); it != reply.end() && it->is_string())
            units = base::parse_plain_decimal(it->get_ref<const std::string&>());
    // A quote that pays or costs nothing is no quote: its slippage floor would let the swap give the SOL away.
    if (!units || !(*units > 0.0)) return base::fail(std::string("quote has no ") + field);
    Quote quote;
    // Example: inAmount "75000000" gives 75 USDT, and for a 0.5 SOL buy the price is 150 USDT per
    // SOL.
    quote.usdt = *units / 1e6;
    quote.price = quote.usdt / size_sol;
    // The reply is moved only after its field has been read.
    quote.reply = std::move(reply);
    return quote;
}

// The body's keys come out as dynamicComputeUnitLimit, prioritizationFeeLamports, quoteResponse,
// userPublicKey.
std::string swap_body(const Json& quote_reply, std::string_view wallet, std::uint64_t max_priority_fee) {
    // nlohmann::json keeps object members sorted by key, the quote's own members included.
    Json body;
    body["dynamicComputeUnitLimit"] = true;
    // `max_priority_fee` is the lamport cap on the priority fee Jupiter may set at level "high".
    body["prioritizationFeeLamports"]["priorityLevelWithMaxLamports"]["maxLamports"] = max_priority_fee;
    body["prioritizationFeeLamports"]["priorityLevelWithMaxLamports"]["priorityLevel"] = "high";
    body["quoteResponse"] = quote_reply;
    body["userPublicKey"] = std::string(wallet);
    return base::json::dump_compact(body);
}

// A missing or non-string transaction fails first. Bad base64 fails next, and a missing height
// fails even after the bytes decoded.
base::Result<SwapTransaction> read_swap(const Json& reply) {
    const Json* tx = nullptr;
    const Json* height = nullptr;
    if (reply.is_object()) {
        if (auto it = reply.find("swapTransaction"); it != reply.end()) tx = &*it;
        if (auto it = reply.find("lastValidBlockHeight"); it != reply.end()) height = &*it;
    }
    if (tx == nullptr || !tx->is_string()) return base::fail("swap response has no transaction");
    auto bytes = base::base64::decode(tx->get_ref<const std::string&>());
    if (!bytes) return base::fail(std::move(bytes).error().context("swap transaction is not base64"));
    SwapTransaction out;
    out.bytes = std::move(*bytes);
    // The height is accepted whether the JSON stores it as unsigned or as a non-negative signed
    // integer. Negative, fractional or absent values fail.
    if (height != nullptr && height->is_number_unsigned()) {
        out.last_valid_block_height = height->get<std::uint64_t>();
    } else if (height != nullptr && height->is_number_integer() && height->get<std::int64_t>() >= 0) {
        out.last_valid_block_height = static_cast<std::uint64_t>(height->get<std::int64_t>());
    } else {
        return base::fail("swap response has no lastValidBlockHeight");
    }
    return out;
}

namespace {

// Sends one Jupiter request and reads its JSON reply; a status of 400 or above is an error before the body counts.
async::Task<base::Result<Json>> exchange(const base::net::HttpClient& client, base::net::HttpRequest request) {
    // A transport failure passes through untouched.
    auto reply = co_await client.send(std::move(request));
    if (!reply) co_return base::fail(std::move(reply).error());
    // The status is checked before parsing, so an error page's body is never read as JSON.
    if (reply->status >= 400) co_return base::fail("HTTP status " + std::to_string(reply->status));
    auto json = base::json::parse(reply->body);
    if (!json) co_return base::fail(std::move(json).error());
    co_return std::move(*json);
}

}  // namespace

async::Task<base::Result<Quote>> quote(::veltrano_core::jupiter::JupiterApi& api, const base::net::HttpClient& client,
                                       std::uint16_t slippage_bps, bool buy, double size_sol) {
    // This waits for budget room before the request is even built.
    co_await api.take(1);
    auto request = api.get(std::string(quote_path) + "?" + quote_query(buy, size_sol, slippage_bps));
    auto reply = co_await exchange(client, std::move(request));
    if (!reply) co_return base::fail(std::move(reply).error().context("Jupiter quote"));
    co_return read_quote(std::move(*reply), buy, size_sol);
}

async::Task<base::Result<SwapTransaction>> build(::veltrano_core::jupiter::JupiterApi& api,
                                                 const base::net::HttpClient& client, const Json& quote_reply,
                                                 std::string wallet, std::uint64_t max_priority_fee) {
    // The budget slot is taken before the POST, just as for the quote.
    co_await api.take(1);
    auto request = api.post(std::string(swap_path));
    request.headers.push_back({"Content-Type", "application/json", false});
    request.body = swap_body(quote_reply, wallet, max_priority_fee);
    auto reply = co_await exchange(client, std::move(request));
    if (!reply) co_return base::fail(std::move(reply).error().context("Jupiter swap"));
    co_return read_swap(*reply);
}

}  // namespace veltrano_core::trade::jupiter
