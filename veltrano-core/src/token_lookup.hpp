#pragma once
// Finds an asset's Solana token with Jupiter's token search, once, when the asset is added.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/model.hpp"

namespace veltrano_core::market {

// What a lookup found: a token, none (no element of the reply qualified), or why the search failed.
using LookupOutcome = base::Result<std::optional<model::JupToken>>;

// Picks the token that stands for the symbol among the search reply's elements: verified, the same symbol (leading
// "$" signs removed, ASCII letters compared without case), liquidity at least 100,000, the largest liquidity winning
// (the later element on a tie). Only the winner's "id", "decimals" (an integer 0..255) and "name" are read; a winner
// with a bad id or decimals gives nothing, never a second choice.
std::optional<model::JupToken> pick_token(std::string_view symbol, const nlohmann::json& values);

// Takes one request from the budget (waiting as long as that takes), asks "/tokens/v2/search?query=<symbol>" and
// picks the token. No response, a 4xx/5xx status and a body that is not a JSON array are errors.
base::async::Task<LookupOutcome> lookup_token(jupiter::JupiterApi& jupiter,
                                              std::shared_ptr<const base::net::HttpClient> client, std::string symbol);

}  // namespace veltrano_core::market
