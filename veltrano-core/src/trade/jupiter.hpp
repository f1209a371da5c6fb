#pragma once
// Jupiter's quote and swap interface as the swap pipeline uses it: GET /swap/v1/quote for SOL against USDT and
// POST /swap/v1/swap for a ready-made transaction signed later by the hot wallet.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/net/http_client.hpp"

namespace veltrano_core::jupiter {
class JupiterApi;
}

namespace veltrano_core::trade::jupiter {

inline constexpr std::string_view usdt_mint = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";
inline constexpr std::string_view wrapped_sol_mint = "So11111111111111111111111111111111111111112";
inline constexpr std::string_view quote_path = "/swap/v1/quote";
inline constexpr std::string_view swap_path = "/swap/v1/swap";

struct Quote {
    base::json::Json reply;  // kept whole: the swap request sends it back unchanged
    double usdt = 0.0;       // USDT paid (buy) or received (sell) at the quoted price
    double price = 0.0;      // USDT per SOL
};

struct SwapTransaction {
    std::vector<std::uint8_t> bytes;
    std::uint64_t last_valid_block_height = 0;
};

// `size_sol` in lamports, rounded half away from zero and saturating at the ends of the unsigned 64-bit range.
std::uint64_t lamports_of(double size_sol);

// "inputMint=...&outputMint=...&amount=...&swapMode=...&slippageBps=..." for the direction.
std::string quote_query(bool buy, double size_sol, std::uint16_t slippage_bps);
// Reads the USDT amount ("inAmount" for a buy, "outAmount" for a sell) and the price from a quote reply.
base::Result<Quote> read_quote(base::json::Json reply, bool buy, double size_sol);
// The swap request body, every object's keys in sorted order.
std::string swap_body(const base::json::Json& quote_reply, std::string_view wallet, std::uint64_t max_priority_fee);
base::Result<SwapTransaction> read_swap(const base::json::Json& reply);

// Waits for room in the shared request budget, then asks for a quote.
base::async::Task<base::Result<Quote>> quote(::veltrano_core::jupiter::JupiterApi& api,
                                             const base::net::HttpClient& client, std::uint16_t slippage_bps,
                                             bool buy, double size_sol);
// Waits for room in the budget, then asks for the swap transaction of a quote.
base::async::Task<base::Result<SwapTransaction>> build(::veltrano_core::jupiter::JupiterApi& api,
                                                       const base::net::HttpClient& client,
                                                       const base::json::Json& quote_reply, std::string wallet,
                                                       std::uint64_t max_priority_fee);

}  // namespace veltrano_core::trade::jupiter
