#pragma once
// Gate's listing status of one asset, from Gate's public spot REST interface (v4): the currency first, then its USDT
// pair, and a fixed decision over the two replies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async/runtime.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"
#include "veltrano-core/src/model.hpp"

namespace veltrano_core::listings {

inline constexpr std::string_view gate_base = "https://api.gateio.ws/api/v4";

// Gate's currency record.
struct Currency {
    bool delisted = false;
    bool deposit_disabled = false;
    static base::Result<Currency> from_json(const nlohmann::json& value);
};

// Gate's currency-pair record.
struct Pair {
    std::string trade_status;
    std::int64_t buy_start = 0;  // unix seconds
    static base::Result<Pair> from_json(const nlohmann::json& value);
};

// The body Gate sends with a client error; only its label counts.
struct ApiError {
    std::string label;
    static base::Result<ApiError> from_json(const nlohmann::json& value);
};

// One GET: the record, nothing when Gate answers a client error labelled "INVALID_..." (it does not know the thing),
// or an error: no response, any other client error ("<address>: <status> <body>"), a server error status, or a body
// that is not the record.
template <class Record>
base::async::Task<base::Result<std::optional<Record>>> get_opt(std::shared_ptr<const base::net::HttpClient> client,
                                                               std::string url);

// The status for the reply records at the wall-clock second `now`.
model::GateListing decide(const Currency& currency, const std::optional<Pair>& pair, std::int64_t now);

// Checks the symbol: the currency, then (when it exists) its USDT pair, then the decision at the current second.
base::async::Task<base::Result<model::GateListing>> check(std::shared_ptr<const base::net::HttpClient> client,
                                                          std::string symbol,
                                                          const base::Clock& clock = base::system_clock());

// The two addresses of a check.
std::string currency_url(std::string_view symbol);
std::string pair_url(std::string_view symbol);

}  // namespace veltrano_core::listings
