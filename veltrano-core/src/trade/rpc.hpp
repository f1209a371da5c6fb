#pragma once
// The trade executor's Solana JSON-RPC client: one generic JSON-RPC 2.0 call over HTTP POST and the seven typed
// operations the executor and the swap pipeline use. One request per operation, no retries, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/net/http_client.hpp"

namespace veltrano_core::trade::rpc {

using base::json::Json;
using base::json::OrderedJson;

struct Simulation {
    std::optional<Json> err;        // absent when the simulation succeeded
    std::vector<std::string> logs;  // in the endpoint's order
};

struct SignatureStatus {
    std::optional<Json> err;  // the on-chain error; absent when it succeeded or is still in flight
    std::optional<std::string> confirmation_status;  // "processed", "confirmed", "finalized"
};

struct Settlement {
    double token_change = 0.0;  // owner's balance of the mint after minus before, in whole tokens
    double fee_sol = 0.0;
    bool has_meta = true;       // false: the transaction came without "meta", so no change could be read
    bool owner_seen = true;     // false: no balance entry of the owner and mint, before or after
};

// The request body of one call: {"id":1,"jsonrpc":"2.0","method":...,"params":...}, compact.
std::string request_body(std::string_view method, const OrderedJson& params);

class Rpc {
public:
    // The client must outlive the Rpc; it carries the request time limit.
    Rpc(const base::net::HttpClient& client, std::string rpc_url) : client_(&client), rpc_url_(std::move(rpc_url)) {}

    const std::string& url() const { return rpc_url_; }

    // The reply's "result" (JSON null when missing), or an error text: transport, HTTP status, JSON, or the
    // endpoint's own error as "{method}: {message}".
    base::async::Task<base::Result<Json>> call(std::string method, OrderedJson params) const;

    base::async::Task<base::Result<double>> sol_balance(std::string owner) const;
    base::async::Task<base::Result<double>> token_balance(std::string owner, std::string mint) const;
    base::async::Task<base::Result<Simulation>> simulate(std::string transaction_base64) const;
    base::async::Task<base::Result<std::string>> send(std::string transaction_base64) const;
    base::async::Task<base::Result<std::optional<SignatureStatus>>> signature_status(std::string signature) const;
    base::async::Task<base::Result<std::uint64_t>> block_height() const;
    base::async::Task<base::Result<std::optional<Settlement>>> settlement(std::string signature, std::string owner,
                                                                          std::string mint) const;

private:
    const base::net::HttpClient* client_;
    std::string rpc_url_;
};

// The pure halves of the operations: what each makes of a call's result (exposed for tests).
base::Result<double> read_sol_balance(const Json& result);
base::Result<double> read_token_balance(const Json& result);
base::Result<Simulation> read_simulation(const Json& result);
std::optional<SignatureStatus> read_signature_status(const Json& result);
std::optional<Settlement> read_settlement(const Json& result, std::string_view owner, std::string_view mint);

}  // namespace veltrano_core::trade::rpc
