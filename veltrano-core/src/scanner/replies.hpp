#pragma once
// The exchanges' replies as the scanner reads them: one record per JSON object, listed members only, and one
// strict decoder per reply type. A decoder's error is the whole chain shown to the user ("error decoding response
// body: missing field `base_name` at line 1 column 812", or "exchange error (retCode 10001): params error").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace veltrano_core::scanner {

// Binance spot and futures price lists ("/api/v3/ticker/price", "/fapi/v1/ticker/price").
struct BinancePrice {
    std::string symbol;
};

// Binance Alpha token list.
struct AlphaToken {
    std::string symbol;
    std::string name;
    std::optional<std::string> market_cap;  // "marketCap"
    std::optional<std::string> holders;
};
struct AlphaList {
    std::vector<AlphaToken> data;
};

// Gate spot pairs, tickers and currencies.
struct GatePair {
    std::string base;
    std::string base_name;
    std::string quote;
    std::int64_t buy_start = 0;
};
struct GateTicker {
    std::string currency_pair;
    std::optional<std::string> quote_volume;
    std::optional<std::string> change_percentage;
    std::optional<std::string> highest_bid;
    std::optional<std::string> lowest_ask;
};
struct GateCurrency {
    std::string currency;
    std::vector<std::string> category;
    std::optional<std::string> market_cap;
    bool deposit_disabled = false;
    bool withdraw_disabled = false;
};

// MEXC exchange information and 24 h tickers.
struct MexcSymbol {
    std::string symbol;
    std::string status;
    std::string base_asset;
    std::string quote_asset;
    std::optional<std::string> full_name;
    bool is_spot_trading_allowed = false;
    std::optional<std::vector<std::string>> concept_plates;
};
struct MexcInfo {
    std::vector<MexcSymbol> symbols;
};
struct MexcTicker {
    std::string symbol;
    std::optional<std::string> quote_volume;
    std::optional<std::string> price_change_percent;
    std::optional<std::string> bid_price;
    std::optional<std::string> ask_price;
};

// Bybit spot tickers.
struct BybitTicker {
    std::string symbol;
    std::optional<std::string> turnover24h;
    std::optional<std::string> price24h_pcnt;
    std::optional<std::string> bid1_price;
    std::optional<std::string> ask1_price;
};
struct BybitList {
    std::vector<BybitTicker> list;
};
struct BybitResp {
    BybitList result;
};

// OKX spot tickers.
struct OkxTicker {
    std::string inst_id;
    std::optional<std::string> vol_ccy24h;
    std::optional<std::string> last;
    std::optional<std::string> open24h;
    std::optional<std::string> bid_px;
    std::optional<std::string> ask_px;
};
struct OkxResp {
    std::vector<OkxTicker> data;
};

// MEXC daily candles: only their number and the first candle's open time are read.
struct CandleReply {
    std::size_t count = 0;
    // The first candle's first element when it is a JSON integer that fits 64 bits; none for an empty first candle
    // or any other value.
    std::optional<std::int64_t> first_open_ms;
};

// Decodes a whole reply body into its record. Specialised for every reply type above (and vectors of the list
// elements); an unlisted type does not link. A reply whose lists hold more entries in all than
// `JsonCursor::max_entries` (records and the texts of nested text lists alike) is refused: "error decoding response
// body: more than 50000 list entries at line 1 column 700014".
template <class T>
base::Result<T> decode_reply(std::string_view body);

// Decodes a list reply one entry at a time: `take` gets each entry as soon as it is read, so that the reply's records
// never all exist at once (a reply at the body cap would build several times its size in them). `Entry` names the
// reply: the element of a bare list (BinancePrice, GatePair, GateTicker, GateCurrency, MexcTicker) or of the list
// inside AlphaList (AlphaToken), MexcInfo (MexcSymbol), BybitResp (BybitTicker) and OkxResp (OkxTicker). It refuses
// exactly what `decode_reply` of that reply refuses, with the same error; the entries taken before a refusal belong
// to a reply that did not read.
template <class Entry>
base::Status decode_entries(std::string_view body, const std::function<void(Entry&&)>& take);

}  // namespace veltrano_core::scanner
