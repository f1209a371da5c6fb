#pragma once
// Loopback peers for trading: a Solana JSON-RPC endpoint and Jupiter's quote and swap interface, both over real TLS
// through the test CA, scripted per method and recording what they received. Each installs itself in the test seam
// for its host names, so the trade tests and the window test reach them under the real names or test ones.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/https_server.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"

namespace veltrano::test_peers {

using nlohmann::json;

// One JSON-RPC request as the fake endpoint saw it.
struct RpcCall {
    std::string method;
    json params;
    std::string body;  // the raw request body
};

// A reply the fake endpoint gives: an HTTP reply built from a JSON-RPC result, a JSON-RPC error or raw text.
base::testing::Reply rpc_result(const json& result);
base::testing::Reply rpc_error(const json& error);
base::testing::Reply raw_reply(int status, std::string body);

class FakeSolana {
public:
    using Handler = std::function<base::testing::Reply(const json& params, int nth)>;

    static constexpr const char* host = "rpc.solana.test";
    // Serves the RPC for `wallet` under the host names (the first one is `url`'s).
    explicit FakeSolana(const veltrano_core::trade::solana::Pubkey& wallet,
                        std::vector<std::string> host_names = {host});

    std::string url() const { return "https://" + host_names_.front() + "/"; }
    // Replaces the handler of one method; `nth` counts that method's calls from 0.
    void on(const std::string& method, Handler handler);

    std::vector<RpcCall> calls() const;
    std::vector<RpcCall> calls(const std::string& method) const;
    int count(const std::string& method) const { return static_cast<int>(calls(method).size()); }
    // Transactions sent or simulated whose wallet signature did not verify.
    int bad_signatures() const { return bad_signatures_.load(); }

    // Healthy-chain defaults.
    std::atomic<double> sol{2.0};
    std::atomic<double> usdt{500.0};
    std::atomic<std::uint64_t> block_height{100};

private:
    base::testing::Reply dispatch(const base::testing::ReceivedRequest& request);
    void check_signature(const json& params);

    veltrano_core::trade::solana::Pubkey wallet_;
    std::vector<std::string> host_names_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<RpcCall> calls_;
    std::atomic<int> bad_signatures_{0};
    base::testing::HttpsServer server_;  // last: stopped before the state its handlers use goes away
};

class FakeJupiter {
public:
    FakeJupiter();

    // The reply to the next quotes; by default a price of 150 USDT per SOL in either direction.
    void quote_reply(base::testing::Reply reply);
    // The transaction (standard Base64) and last valid block height of the swap endpoint's replies.
    void swap_transaction(const std::string& base64, std::uint64_t last_valid = 150);
    void swap_reply(base::testing::Reply reply) { server_.route("POST", "/swap/v1/swap", std::move(reply)); }

    std::vector<base::testing::ReceivedRequest> received() const { return server_.received(); }
    std::size_t count(std::string_view method, std::string_view path) const { return server_.count(method, path); }

private:
    mutable std::mutex mutex_;
    std::optional<base::testing::Reply> quote_override_;
    base::testing::HttpsServer server_;
};

// The default quote reply for a direction at 150 USDT per SOL.
json quote_json(bool buy, double size_sol, double price = 150.0);

}  // namespace veltrano::test_peers
