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

// What the scanner keeps of a reply between scans is what the assessment reads, already in the form it reads it: the
// raw records (texts of numbers, envelopes, lists it only tests for emptiness) end with the scan that decoded them.

// A Binance Alpha token: its name, its "marketCap" text read by `num`, its "holders" text read by `holder_count`.
struct AlphaFacts {
    std::string name;
    std::optional<double> market_cap;
    std::optional<std::uint64_t> holders;
    friend bool operator==(const AlphaFacts&, const AlphaFacts&) = default;
};

// A Gate currency: whether it has any category (a tokenized stock and the like), its "market_cap" text read by `num`,
// and whether deposits and withdrawals are closed.
struct GateCurrencyFacts {
    bool categorised = false;
    std::optional<double> market_cap;
    bool deposit_disabled = false;
    bool withdraw_disabled = false;
    friend bool operator==(const GateCurrencyFacts&, const GateCurrencyFacts&) = default;
};

// A MEXC USDT symbol open for spot trading: its market symbol (PEPEUSDT), base asset, "fullName" (empty when absent)
// and whether `mexc_excluded` rejects it.
struct MexcListing {
    std::string symbol;
    std::string base_asset;
    std::string full_name;
    bool excluded = false;
    friend bool operator==(const MexcListing&, const MexcListing&) = default;
};

using GateCurrencies = std::unordered_map<std::string, GateCurrencyFacts>;

// A holder count: an optional "+" and decimal digits only, no overflow; none for any other text.
std::optional<std::uint64_t> holder_count(const std::optional<std::string>& text);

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
    std::vector<GatePair> gate_pairs;        // USDT pairs, reply order
    std::vector<MexcListing> mexc_symbols;   // USDT symbols open for spot trading, reply order
    std::unordered_set<std::string> binance_spot;
    std::unordered_set<std::string> binance_futures;
    std::unordered_map<std::string, AlphaFacts> alpha;  // by upper-cased symbol
    TickerMap gate_tickers;
    GateCurrencies gate_currencies;  // by currency code
    TickerMap mexc_tickers;
    TickerMap bybit_tickers;
    TickerMap okx_tickers;

    // Fetches the ten lists at once, replaces each list that arrived as soon as its reply has read, and returns one
    // failure line per list that did not ("Gate pairs: error sending request for url (...): ..."), in request order.
    // Never fails as a whole. While it runs the fields are part old, part new: only the scanner task, which awaits
    // it and reads nothing meanwhile, may look at them.
    base::async::Task<std::vector<std::string>> update(const base::net::HttpClient& client);

    // The ten lists, in request order.
    enum class List { binance_spot, binance_futures, alpha, gate_pairs, gate_tickers, gate_currencies, mexc_symbols,
                      mexc_tickers, bybit, okx };
    static constexpr std::size_t lists = 10;
    // Reads a reply of one list as a scan does, and replaces the list's field with what the scan keeps of it. A reply
    // that does not read leaves the field as it was and says why, as `decode_reply` of that reply would ("error
    // decoding response body: ...", "exchange error (...)"). The old version is freed before the new one is built
    // (the reply is read through once to learn that it reads), so should memory run out while it is built, the field
    // is left empty and the failure is thrown.
    base::Status read(List list, std::string_view body);

    // MEXC symbols worth dating and assessing: base not on Binance spot, not a tokenized stock or leveraged token.
    // A lazy view over `mexc_symbols`.
    auto mexc_candidates() const {
        return mexc_symbols | std::views::filter([this](const MexcListing& symbol) { return is_candidate(symbol); });
    }
    bool is_candidate(const MexcListing& symbol) const;
};

bool gate_excluded(const GatePair& pair, const GateCurrencies& currencies);
bool mexc_excluded(const MexcSymbol& symbol);

// Conversions of whole decoded replies into the fields of `Sources`: what `Sources::read` keeps of the same reply.
std::unordered_set<std::string> to_binance_spot(std::vector<BinancePrice> reply);
std::unordered_set<std::string> to_binance_futures(std::vector<BinancePrice> reply);
std::unordered_map<std::string, AlphaFacts> to_alpha(AlphaList reply);
std::vector<GatePair> to_gate_pairs(std::vector<GatePair> reply);
TickerMap to_gate_tickers(std::vector<GateTicker> reply);
GateCurrencies to_gate_currencies(std::vector<GateCurrency> reply);
std::vector<MexcListing> to_mexc_symbols(MexcInfo reply);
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
