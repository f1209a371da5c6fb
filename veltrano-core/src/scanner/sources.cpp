// The ten list requests of a scan, the conversions of their replies and the symbol rules.

#include "veltrano-core/src/scanner/sources.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/unicode.hpp"
#include "veltrano-core/src/http_errors.hpp"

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


// Fetches one list and, once its reply reads, replaces the list's field with it at once: the body, the decoded
// records and the old version of the list are gone before the next reply is read (the lists' replies are read one at
// a time, on the scan's strand), so a scan holds two versions of one list at most, never two of all ten. A list that
// fails is left as it was and `failure` says why; it is cleared when the list is replaced.
template <class Reply, class Field>
base::async::Task<void> fetch_into(const base::net::HttpClient& client, std::string url, Field& field,
                                   Field (*convert)(Reply), std::optional<std::string>& failure) {
    try {
        base::Result<Reply> reply = co_await get<Reply>(client, std::move(url));
        if (reply) {
            field = convert(std::move(*reply));
            failure.reset();
        } else {
            failure = std::move(reply).error().to_string();
        }
    } catch (const std::exception& error) {
        failure = std::string("request failed: ") + error.what();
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

bool gate_excluded(const GatePair& pair, const GateCurrencies& currencies) {
    if (is_leveraged(pair.base, pair.base_name)) return true;
    const auto found = currencies.find(pair.base);
    return found != currencies.end() && found->second.categorised;
}

bool mexc_excluded(const MexcSymbol& symbol) {
    if (symbol.concept_plates) {
        for (const auto& plate : *symbol.concept_plates)
            if (plate == "Tokenized Stocks") return true;
    }
    return is_leveraged(symbol.base_asset, symbol.full_name.value_or(""));
}

bool Sources::is_candidate(const MexcListing& symbol) const {
    return !binance_spot.contains(symbol.base_asset) && !symbol.excluded;
}

std::optional<std::uint64_t> holder_count(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return base::parse_u64(digits);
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

std::unordered_map<std::string, AlphaFacts> to_alpha(AlphaList reply) {
    std::unordered_map<std::string, AlphaFacts> out;
    out.reserve(reply.data.size());
    for (auto& token : reply.data) {
        out.insert_or_assign(base::unicode::to_upper(token.symbol),
                             AlphaFacts{std::move(token.name), num(token.market_cap), holder_count(token.holders)});
    }
    return out;
}

std::vector<GatePair> to_gate_pairs(std::vector<GatePair> reply) {
    std::erase_if(reply, [](const GatePair& pair) { return pair.quote != "USDT"; });
    reply.shrink_to_fit();  // the other quotes' room is not kept until the next scan
    return reply;
}

TickerMap to_gate_tickers(std::vector<GateTicker> reply) {
    return tickers_by_suffix(
        reply, "_USDT", [](const GateTicker& t) -> const std::string& { return t.currency_pair; },
        [](const GateTicker& t) {
            return Ticker{num(t.quote_volume), num(t.change_percentage), num(t.highest_bid), num(t.lowest_ask)};
        });
}

GateCurrencies to_gate_currencies(std::vector<GateCurrency> reply) {
    GateCurrencies out;
    out.reserve(reply.size());
    for (auto& currency : reply) {
        out.insert_or_assign(std::move(currency.currency),
                             GateCurrencyFacts{!currency.category.empty(), num(currency.market_cap),
                                               currency.deposit_disabled, currency.withdraw_disabled});
    }
    return out;
}

std::vector<MexcListing> to_mexc_symbols(MexcInfo reply) {
    std::vector<MexcListing> out;
    for (auto& s : reply.symbols) {
        if (!(s.quote_asset == "USDT" && s.status == "1" && s.is_spot_trading_allowed)) continue;
        const bool excluded = mexc_excluded(s);
        out.push_back(MexcListing{std::move(s.symbol), std::move(s.base_asset), std::move(s.full_name).value_or(""),
                                  excluded});
    }
    out.shrink_to_fit();
    return out;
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

base::async::Task<base::Result<std::string>> fetch_body(const base::net::HttpClient& client, std::string url,
                                                        std::optional<std::size_t> max_body) {
    base::net::HttpRequest request;
    request.url = url;
    request.max_body = max_body;
    base::net::HttpResult response = co_await client.send(std::move(request));
    if (!response) co_return base::fail(http_errors::transfer_error(std::move(response).error(), url));
    const long status = response->status;
    if (status >= 400 && status <= 599) co_return base::fail(http_errors::status_error(status, url));
    co_return std::move(response->body);
}

base::async::Task<std::vector<std::string>> Sources::update(const base::net::HttpClient& client) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto url = [](std::string_view host, std::string_view path) { return std::string(host) + std::string(path); };

    // Why each list did not come, in request order; each list that came is already in its field when all have ended.
    static constexpr std::string_view labels[] = {"Binance spot", "Binance futures", "Binance Alpha", "Gate pairs",
        "Gate tickers", "Gate currencies", "MEXC symbols", "MEXC tickers", "Bybit", "OKX"};
    std::optional<std::string> failed[std::size(labels)];
    for (auto& failure : failed) failure = "request did not finish";

    // All ten in flight together; each has its own deadline, so the fetch lasts as long as the slowest. Nothing else
    // on the scanner's task reads these fields until this returns: the task runs one step at a time.
    co_await (fetch_into(client, url(hosts::binance_spot, "/api/v3/ticker/price"), binance_spot, to_binance_spot,
                         failed[0]) &&
              fetch_into(client, url(hosts::binance_futures, "/fapi/v1/ticker/price"), binance_futures,
                         to_binance_futures, failed[1]) &&
              fetch_into(client,
                         url(hosts::binance_web, "/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list"),
                         alpha, to_alpha, failed[2]) &&
              fetch_into(client, url(hosts::gate, "/api/v4/spot/currency_pairs"), gate_pairs, to_gate_pairs, failed[3]) &&
              fetch_into(client, url(hosts::gate, "/api/v4/spot/tickers"), gate_tickers, to_gate_tickers, failed[4]) &&
              fetch_into(client, url(hosts::gate, "/api/v4/spot/currencies"), gate_currencies, to_gate_currencies,
                         failed[5]) &&
              fetch_into(client, url(hosts::mexc, "/api/v3/exchangeInfo"), mexc_symbols, to_mexc_symbols, failed[6]) &&
              fetch_into(client, url(hosts::mexc, "/api/v3/ticker/24hr"), mexc_tickers, to_mexc_tickers, failed[7]) &&
              fetch_into(client, url(hosts::bybit, "/v5/market/tickers?category=spot"), bybit_tickers,
                         to_bybit_tickers, failed[8]) &&
              fetch_into(client, url(hosts::okx, "/api/v5/market/tickers?instType=SPOT"), okx_tickers, to_okx_tickers,
                         failed[9]));

    std::vector<std::string> failures;
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        if (!failed[i]) continue;
        base::log::warn(sources_target, "scanner: {} failed: {}", labels[i], *failed[i]);
        failures.push_back(std::string(labels[i]) + ": " + *failed[i]);
    }
    co_return failures;
}

}  // namespace veltrano_core::scanner
