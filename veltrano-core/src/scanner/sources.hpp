#pragma once
// The scanner's copy of the ten public exchange lists, the requests that refresh them and the symbol rules the
// assessment and the MEXC dating rely on. A list whose request fails keeps its last good version.

#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"
#include "veltrano-core/src/scanner/replies.hpp"

namespace veltrano_core::scanner {

// One exchange's 24 h figures for one base symbol; each absent when the exchange sent none or an unreadable text.
struct Ticker {
    std::optional<double> volume;      // 24 h traded value in USDT
    std::optional<double> change_pct;  // 5.2 means +5.2 %
    std::optional<double> bid;
    std::optional<double> ask;
    friend bool operator==(const Ticker&, const Ticker&) = default;
};

// Reads an exchange's decimal text: the whole text as a decimal number (no trimming); unreadable, infinite or
// not-a-number texts are absent.
std::optional<double> num(std::string_view text);
std::optional<double> num(const std::optional<std::string>& text);

// Base of a Binance spot market quoted in FDUSD, USDT or USDC ("BTCUSDT" → "BTC"); none otherwise.
std::optional<std::string_view> binance_base(std::string_view symbol);
// The same for futures, without a multiplier prefix ("1000PEPEUSDT" → "PEPE").
std::optional<std::string_view> futures_base(std::string_view symbol);

// Leveraged tokens: a base ending in a digit then "S" or "L", named "long"/"short" or nameless.
bool is_leveraged(std::string_view base, std::string_view name);

using TickerMap = std::unordered_map<std::string, Ticker>;

// The REST hosts of the ten lists and of MEXC's candles.
namespace hosts {
inline constexpr std::string_view binance_spot = "https://api.binance.com";
inline constexpr std::string_view binance_futures = "https://fapi.binance.com";
inline constexpr std::string_view binance_web = "https://www.binance.com";
inline constexpr std::string_view gate = "https://api.gateio.ws";
inline constexpr std::string_view mexc = "https://api.mexc.com";
inline constexpr std::string_view bybit = "https://api.bybit.com";
inline constexpr std::string_view okx = "https://www.okx.com";
}  // namespace hosts

struct Sources {
    std::vector<GatePair> gate_pairs;           // USDT pairs, reply order
    std::vector<MexcSymbol> mexc_symbols;       // USDT symbols open for spot trading, reply order
    std::unordered_set<std::string> binance_spot;
    std::unordered_set<std::string> binance_futures;
    std::unordered_map<std::string, AlphaToken> alpha;  // by upper-cased symbol
    TickerMap gate_tickers;
    std::unordered_map<std::string, GateCurrency> gate_currencies;
    TickerMap mexc_tickers;
    TickerMap bybit_tickers;
    TickerMap okx_tickers;

    // Fetches the ten lists at once, replaces each list that arrived and returns one failure line per list that did
    // not ("Gate pairs: error sending request for url (...): ..."), in request order. Never fails as a whole.
    base::async::Task<std::vector<std::string>> update(const base::net::HttpClient& client);

    // MEXC symbols worth dating and assessing: base not on Binance spot, not a tokenized stock or leveraged token.
    // A lazy view over `mexc_symbols`.
    auto mexc_candidates() const {
        return mexc_symbols | std::views::filter([this](const MexcSymbol& symbol) { return is_candidate(symbol); });
    }
    bool is_candidate(const MexcSymbol& symbol) const;
};

bool gate_excluded(const GatePair& pair, const std::unordered_map<std::string, GateCurrency>& currencies);
bool mexc_excluded(const MexcSymbol& symbol);

// Conversions of decoded replies into the fields of `Sources`.
std::unordered_set<std::string> to_binance_spot(std::vector<BinancePrice> reply);
std::unordered_set<std::string> to_binance_futures(std::vector<BinancePrice> reply);
std::unordered_map<std::string, AlphaToken> to_alpha(AlphaList reply);
std::vector<GatePair> to_gate_pairs(std::vector<GatePair> reply);
TickerMap to_gate_tickers(std::vector<GateTicker> reply);
std::unordered_map<std::string, GateCurrency> to_gate_currencies(std::vector<GateCurrency> reply);
std::vector<MexcSymbol> to_mexc_symbols(MexcInfo reply);
TickerMap to_mexc_tickers(std::vector<MexcTicker> reply);
TickerMap to_bybit_tickers(BybitResp reply);
TickerMap to_okx_tickers(OkxResp reply);

// GETs a URL with the scanner's client: a status from 400 to 599 fails; any other reply's body is returned. The error
// chain starts with "error sending request for url (...)", "request or response body error", "HTTP status client
// error (429 Too Many Requests) for url (...)" and the like. `max_body` narrows the client's cap for small replies.
base::async::Task<base::Result<std::string>> fetch_body(const base::net::HttpClient& client, std::string url,
                                                        std::optional<std::size_t> max_body = std::nullopt);

// GETs a URL and decodes its body into the reply record.
template <class T>
base::async::Task<base::Result<T>> get(const base::net::HttpClient& client, std::string url) {
    auto body = co_await fetch_body(client, std::move(url));
    if (!body) co_return base::fail(std::move(body).error());
    co_return decode_reply<T>(*body);
}

}  // namespace veltrano_core::scanner
