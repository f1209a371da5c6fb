// The daily-candle request that dates one MEXC symbol.

#include "base/net/http_client.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/scanner/dates.hpp"
#include "veltrano-core/src/scanner/sources.hpp"

namespace veltrano_core::scanner {

// Builds the klines URL with the symbol percent-encoded and a limit of candle_limit. It fetches at
// most candle_reply_cap bytes and passes any fetch error through unchanged. A body is read by
// listing_day_from_candles, which decides between a listing time and "long ago".
base::async::Task<base::Result<ListingDay>> mexc_listing_day(const base::net::HttpClient& client, std::string symbol) {
    const std::string url = std::string(hosts::mexc) + "/api/v3/klines?symbol=" + base::net::percent_encode(symbol) +
                            "&interval=1d&limit=" + base::format_int(candle_limit);
    base::Result<std::string> body = co_await fetch_body(client, url, candle_reply_cap);
    if (!body) co_return base::fail(std::move(body).error());
    co_return listing_day_from_candles(*body);
}

}  // namespace veltrano_core::scanner
