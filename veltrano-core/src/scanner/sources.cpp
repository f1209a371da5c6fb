// The ten list requests of a scan, the conversions of their replies and the symbol rules.

#include "veltrano-core/src/scanner/sources.hpp"

#include <cmath>
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/unicode.hpp"

namespace veltrano_core::scanner {

namespace {

constexpr std::string_view sources_target = "veltrano_core::scanner::sources";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::string_view> strip_quote(std::string_view symbol) {
    std::string_view rest;
    if (symbol.size() >= 5 && ends_with(symbol, "FDUSD")) {
        rest = symbol.substr(0, symbol.size() - 5);
    } else if (symbol.size() >= 4 && (ends_with(symbol, "USDT") || ends_with(symbol, "USDC"))) {
        rest = symbol.substr(0, symbol.size() - 4);
    } else {
        return std::nullopt;
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

TickerMap tickers_by_suffix(auto&& entries, std::string_view suffix, auto&& key_of, auto&& make_ticker) {
    TickerMap out;
    out.reserve(entries.size());
    for (auto& entry : entries) {
        const std::string& key = key_of(entry);
        if (!ends_with(key, suffix)) continue;
        out.insert_or_assign(key.substr(0, key.size() - suffix.size()), make_ticker(entry));
    }
    return out;
}

std::optional<double> times_100(std::optional<double> value) {
    if (value) *value *= 100;
    return value;
}


template <class T>
base::async::Task<void> fetch_into(const base::net::HttpClient& client, std::string url,
                                   std::optional<base::Result<T>>& slot) {
    try {
        slot.emplace(co_await get<T>(client, std::move(url)));
    } catch (const std::exception& error) {
        slot.emplace(base::fail(std::string("request failed: ") + error.what()));
    }
}

}  // namespace

std::optional<double> num(std::string_view text) {
    // The standard conversion reads hexadecimal too; exchange texts are decimal only.
    if (text.find_first_of("xX") != std::string_view::npos) return std::nullopt;
    const std::optional<double> value = base::parse_double(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> num(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return num(std::string_view(*text));
}

std::optional<std::string_view> binance_base(std::string_view symbol) { return strip_quote(symbol); }

std::optional<std::string_view> futures_base(std::string_view symbol) {
    std::optional<std::string_view> rest = strip_quote(symbol);
    if (!rest) return std::nullopt;
    for (const std::string_view prefix : {"1000000", "10000", "1000", "1M"}) {
        if (rest->starts_with(prefix)) {
            rest->remove_prefix(prefix.size());
            break;
        }
    }
    return rest;
}

bool is_leveraged(std::string_view base, std::string_view name) {
    // Byte tests suffice: "S", "L" and digits are single bytes, and no byte of a multi-byte character matches them.
    if (base.size() < 2) return false;
    const char last = base.back();
    if (last != 'S' && last != 'L') return false;
    const char before = base[base.size() - 2];
    if (before < '0' || before > '9') return false;
    if (name.empty()) return true;
    const std::string lower = ascii_lower(name);
    return lower.find("long") != std::string::npos || lower.find("short") != std::string::npos;
}

bool gate_excluded(const GatePair& pair, const std::unordered_map<std::string, GateCurrency>& currencies) {
    if (is_leveraged(pair.base, pair.base_name)) return true;
    const auto found = currencies.find(pair.base);
    return found != currencies.end() && !found->second.category.empty();
}

bool mexc_excluded(const MexcSymbol& symbol) {
    if (symbol.concept_plates) {
        for (const auto& plate : *symbol.concept_plates)
            if (plate == "Tokenized Stocks") return true;
    }
    return is_leveraged(symbol.base_asset, symbol.full_name.value_or(""));
}

bool Sources::is_candidate(const MexcSymbol& symbol) const {
    return !binance_spot.contains(symbol.base_asset) && !mexc_excluded(symbol);
}

std::unordered_set<std::string> to_binance_spot(std::vector<BinancePrice> reply) {
    std::unordered_set<std::string> out;
    for (const auto& price : reply)
        if (const auto base = binance_base(price.symbol)) out.emplace(*base);
    return out;
}

std::unordered_set<std::string> to_binance_futures(std::vector<BinancePrice> reply) {
    std::unordered_set<std::string> out;
    for (const auto& price : reply)
        if (const auto base = futures_base(price.symbol)) out.emplace(*base);
    return out;
}

std::unordered_map<std::string, AlphaToken> to_alpha(AlphaList reply) {
    std::unordered_map<std::string, AlphaToken> out;
    out.reserve(reply.data.size());
    for (auto& token : reply.data) {
        std::string key = base::unicode::to_upper(token.symbol);
        out.insert_or_assign(std::move(key), std::move(token));
    }
    return out;
}

std::vector<GatePair> to_gate_pairs(std::vector<GatePair> reply) {
    std::erase_if(reply, [](const GatePair& pair) { return pair.quote != "USDT"; });
    return reply;
}

TickerMap to_gate_tickers(std::vector<GateTicker> reply) {
    return tickers_by_suffix(
        reply, "_USDT", [](const GateTicker& t) -> const std::string& { return t.currency_pair; },
        [](const GateTicker& t) {
            return Ticker{num(t.quote_volume), num(t.change_percentage), num(t.highest_bid), num(t.lowest_ask)};
        });
}

std::unordered_map<std::string, GateCurrency> to_gate_currencies(std::vector<GateCurrency> reply) {
    std::unordered_map<std::string, GateCurrency> out;
    out.reserve(reply.size());
    for (auto& currency : reply) {
        std::string key = currency.currency;
        out.insert_or_assign(std::move(key), std::move(currency));
    }
    return out;
}

std::vector<MexcSymbol> to_mexc_symbols(MexcInfo reply) {
    std::erase_if(reply.symbols, [](const MexcSymbol& s) {
        return !(s.quote_asset == "USDT" && s.status == "1" && s.is_spot_trading_allowed);
    });
    return std::move(reply.symbols);
}

TickerMap to_mexc_tickers(std::vector<MexcTicker> reply) {
    return tickers_by_suffix(
        reply, "USDT", [](const MexcTicker& t) -> const std::string& { return t.symbol; },
        [](const MexcTicker& t) {
            return Ticker{num(t.quote_volume), times_100(num(t.price_change_percent)), num(t.bid_price),
                          num(t.ask_price)};
        });
}

TickerMap to_bybit_tickers(BybitResp reply) {
    return tickers_by_suffix(
        reply.result.list, "USDT", [](const BybitTicker& t) -> const std::string& { return t.symbol; },
        [](const BybitTicker& t) {
            return Ticker{num(t.turnover24h), times_100(num(t.price24h_pcnt)), num(t.bid1_price), num(t.ask1_price)};
        });
}

TickerMap to_okx_tickers(OkxResp reply) {
    return tickers_by_suffix(
        reply.data, "-USDT", [](const OkxTicker& t) -> const std::string& { return t.inst_id; },
        [](const OkxTicker& t) {
            const std::optional<double> last = num(t.last);
            const std::optional<double> open = num(t.open24h);
            std::optional<double> change;
            if (last && open && *open > 0) change = (*last / *open - 1) * 100;
            return Ticker{num(t.vol_ccy24h), change, num(t.bid_px), num(t.ask_px)};
        });
}

base::async::Task<base::Result<std::string>> fetch_body(const base::net::HttpClient& client, std::string url) {
    base::net::HttpRequest request;
    request.url = url;
    base::Result<base::net::HttpResponse> response = co_await client.send(std::move(request));
    if (!response) {
        base::Error error = std::move(response).error();
        // The client reports an over-long body as a transport failure; name it as a body failure.
        if (error.to_string().find("body larger than") != std::string::npos) {
            co_return base::fail(std::move(error).context("request or response body error"));
        }
        co_return base::fail(std::move(error).context("error sending request for url (" + url + ")"));
    }
    const long status = response->status;
    if (status >= 400 && status <= 599) {
        std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
        text += base::format_int(status);
        const std::string_view reason = base::net::reason_phrase(status);
        if (!reason.empty()) text += " " + std::string(reason);
        text += ") for url (" + url + ")";
        co_return base::fail(std::move(text));
    }
    co_return std::move(response->body);
}

base::async::Task<std::vector<std::string>> Sources::update(const base::net::HttpClient& client) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto url = [](std::string_view host, std::string_view path) { return std::string(host) + std::string(path); };

    std::optional<base::Result<std::vector<BinancePrice>>> spot, futures;
    std::optional<base::Result<AlphaList>> alpha_reply;
    std::optional<base::Result<std::vector<GatePair>>> pairs;
    std::optional<base::Result<std::vector<GateTicker>>> gate_ticker_reply;
    std::optional<base::Result<std::vector<GateCurrency>>> currencies;
    std::optional<base::Result<MexcInfo>> mexc_info;
    std::optional<base::Result<std::vector<MexcTicker>>> mexc_ticker_reply;
    std::optional<base::Result<BybitResp>> bybit;
    std::optional<base::Result<OkxResp>> okx;

    // All ten in flight together; each has its own deadline, so the fetch lasts as long as the slowest.
    co_await (fetch_into(client, url(hosts::binance_spot, "/api/v3/ticker/price"), spot) &&
              fetch_into(client, url(hosts::binance_futures, "/fapi/v1/ticker/price"), futures) &&
              fetch_into(client,
                         url(hosts::binance_web, "/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list"),
                         alpha_reply) &&
              fetch_into(client, url(hosts::gate, "/api/v4/spot/currency_pairs"), pairs) &&
              fetch_into(client, url(hosts::gate, "/api/v4/spot/tickers"), gate_ticker_reply) &&
              fetch_into(client, url(hosts::gate, "/api/v4/spot/currencies"), currencies) &&
              fetch_into(client, url(hosts::mexc, "/api/v3/exchangeInfo"), mexc_info) &&
              fetch_into(client, url(hosts::mexc, "/api/v3/ticker/24hr"), mexc_ticker_reply) &&
              fetch_into(client, url(hosts::bybit, "/v5/market/tickers?category=spot"), bybit) &&
              fetch_into(client, url(hosts::okx, "/api/v5/market/tickers?instType=SPOT"), okx));

    std::vector<std::string> failures;
    const auto apply = [&failures](std::string_view label, auto& slot, auto& field, auto convert) {
        if (slot && *slot) {
            field = convert(std::move(**slot));
            return;
        }
        const std::string chain = slot ? slot->error().to_string() : std::string("request did not finish");
        base::log::warn(sources_target, "scanner: {} failed: {}", label, chain);
        failures.push_back(std::string(label) + ": " + chain);
    };
    apply("Binance spot", spot, binance_spot, to_binance_spot);
    apply("Binance futures", futures, binance_futures, to_binance_futures);
    apply("Binance Alpha", alpha_reply, alpha, to_alpha);
    apply("Gate pairs", pairs, gate_pairs, to_gate_pairs);
    apply("Gate tickers", gate_ticker_reply, gate_tickers, to_gate_tickers);
    apply("Gate currencies", currencies, gate_currencies, to_gate_currencies);
    apply("MEXC symbols", mexc_info, mexc_symbols, to_mexc_symbols);
    apply("MEXC tickers", mexc_ticker_reply, mexc_tickers, to_mexc_tickers);
    apply("Bybit", bybit, bybit_tickers, to_bybit_tickers);
    apply("OKX", okx, okx_tickers, to_okx_tickers);
    co_return failures;
}

}  // namespace veltrano_core::scanner
