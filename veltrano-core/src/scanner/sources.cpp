// The ten list requests of a scan, the conversions of their replies and the symbol rules.

#include "veltrano-core/src/scanner/sources.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/heap.hpp"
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

// Keeps a ticker under its base when its market symbol ends in the quote's suffix; a later one for the same base wins.
void add_ticker(TickerMap& out, const std::string& market, std::string_view suffix, Ticker ticker) {
    if (!ends_with(market, suffix)) return;
    out.insert_or_assign(market.substr(0, market.size() - suffix.size()), ticker);
}

std::optional<double> times_100(std::optional<double> value) {
    if (value) *value *= 100;
    return value;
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

// Each list's conversion, one decoded entry at a time: the scan reads replies through these as it decodes them, and
// the to_ conversions of whole decoded replies are made of them too.
namespace {

void add_binance_spot(std::unordered_set<std::string>& out, BinancePrice&& price) {
    if (const auto base = binance_base(price.symbol)) out.emplace(*base);
}

void add_binance_futures(std::unordered_set<std::string>& out, BinancePrice&& price) {
    if (const auto base = futures_base(price.symbol)) out.emplace(*base);
}

void add_alpha(std::unordered_map<std::string, AlphaFacts>& out, AlphaToken&& token) {
    out.insert_or_assign(base::unicode::to_upper(token.symbol),
                         AlphaFacts{std::move(token.name), num(token.market_cap), holder_count(token.holders)});
}

void add_gate_pair(std::vector<GatePair>& out, GatePair&& pair) {
    if (pair.quote == "USDT") out.push_back(std::move(pair));
}

void add_gate_ticker(TickerMap& out, GateTicker&& t) {
    add_ticker(out, t.currency_pair, "_USDT",
               Ticker{num(t.quote_volume), num(t.change_percentage), num(t.highest_bid), num(t.lowest_ask)});
}

void add_gate_currency(GateCurrencies& out, GateCurrency&& currency) {
    out.insert_or_assign(std::move(currency.currency),
                         GateCurrencyFacts{!currency.category.empty(), num(currency.market_cap),
                                           currency.deposit_disabled, currency.withdraw_disabled});
}

void add_mexc_symbol(std::vector<MexcListing>& out, MexcSymbol&& s) {
    if (!(s.quote_asset == "USDT" && s.status == "1" && s.is_spot_trading_allowed)) return;
    const bool excluded = mexc_excluded(s);
    out.push_back(
        MexcListing{std::move(s.symbol), std::move(s.base_asset), std::move(s.full_name).value_or(""), excluded});
}

void add_mexc_ticker(TickerMap& out, MexcTicker&& t) {
    add_ticker(out, t.symbol, "USDT",
               Ticker{num(t.quote_volume), times_100(num(t.price_change_percent)), num(t.bid_price), num(t.ask_price)});
}

void add_bybit_ticker(TickerMap& out, BybitTicker&& t) {
    add_ticker(out, t.symbol, "USDT",
               Ticker{num(t.turnover24h), times_100(num(t.price24h_pcnt)), num(t.bid1_price), num(t.ask1_price)});
}

void add_okx_ticker(TickerMap& out, OkxTicker&& t) {
    const std::optional<double> last = num(t.last);
    const std::optional<double> open = num(t.open24h);
    std::optional<double> change;
    if (last && open && *open > 0) change = (*last / *open - 1) * 100;
    add_ticker(out, t.inst_id, "-USDT", Ticker{num(t.vol_ccy24h), change, num(t.bid_px), num(t.ask_px)});
}

// A set or map converted from a whole decoded reply gets its buckets at once.
template <class Map>
void make_room(Map& map, std::size_t entries) {
    map.reserve(entries);
}
template <class T>
void make_room(std::vector<T>&, std::size_t) {}  // a filtered list: most entries may be left out

// A list kept in reply order drops the room of what it left out, so that the room is not held until the next scan.
template <class Map>
void fit(Map&) {}
template <class T>
void fit(std::vector<T>& list) {
    list.shrink_to_fit();
}

template <class Field, class Entries, class Entry>
Field converted(Entries& entries, void (*add)(Field&, Entry&&)) {
    Field out;
    make_room(out, entries.size());
    for (auto& entry : entries) add(out, std::move(entry));
    fit(out);
    return out;
}

// Hands the heap's free pages back to the system once the heap holds more free memory than real lists ever leave
// (they take a few MB in all). The scan's blocks come from the heap arenas of whichever of the runtime's threads ran
// each transfer and each reading; what one thread's arena frees is not reused by the other's and stays resident, so
// without this a few scans of lists at the body cap leave the process holding the lists twice over and more
// (measured: over 300 MiB resident beside 130 MiB in use). Below the mark the pages are left alone: giving them back
// costs far more than reading real lists does, as each would be faulted in again at once.
constexpr std::size_t free_memory_kept = 16u << 20;
void release_free_memory() { base::heap::release_free(free_memory_kept); }

// Replaces a field with a new version read from a reply, entry by entry; a reply that does not read leaves the field
// as it was. Whether a reply reads is known only at its end, so it is read twice: first keeping nothing, to learn
// that it reads, then, with the old version already freed, into the new one. Reading the same text again cannot
// fail but for want of memory, and a list at the cap is then never held in two versions at once, nor the new one
// beside the whole old one.
template <class Entry, class Field>
base::Status read_into(std::string_view body, Field& field, void (*add)(Field&, Entry&&)) {
    base::Status readable = decode_entries<Entry>(body, [](Entry&&) {});
    if (!readable) return readable;
    field = Field();
    release_free_memory();
    Field fresh;
    const std::function<void(Entry&&)> take = [&fresh, add](Entry&& entry) { add(fresh, std::move(entry)); };
    base::Status read = decode_entries<Entry>(body, take);
    if (!read) return read;
    fit(fresh);
    field = std::move(fresh);
    return base::ok();
}

}  // namespace

std::unordered_set<std::string> to_binance_spot(std::vector<BinancePrice> reply) {
    return converted(reply, add_binance_spot);
}

std::unordered_set<std::string> to_binance_futures(std::vector<BinancePrice> reply) {
    return converted(reply, add_binance_futures);
}

std::unordered_map<std::string, AlphaFacts> to_alpha(AlphaList reply) { return converted(reply.data, add_alpha); }

std::vector<GatePair> to_gate_pairs(std::vector<GatePair> reply) { return converted(reply, add_gate_pair); }

TickerMap to_gate_tickers(std::vector<GateTicker> reply) { return converted(reply, add_gate_ticker); }

GateCurrencies to_gate_currencies(std::vector<GateCurrency> reply) { return converted(reply, add_gate_currency); }

std::vector<MexcListing> to_mexc_symbols(MexcInfo reply) { return converted(reply.symbols, add_mexc_symbol); }

TickerMap to_mexc_tickers(std::vector<MexcTicker> reply) { return converted(reply, add_mexc_ticker); }

TickerMap to_bybit_tickers(BybitResp reply) { return converted(reply.result.list, add_bybit_ticker); }

TickerMap to_okx_tickers(OkxResp reply) { return converted(reply.data, add_okx_ticker); }

base::Status Sources::read(List list, std::string_view body) {
    switch (list) {
        case List::binance_spot: return read_into(body, binance_spot, add_binance_spot);
        case List::binance_futures: return read_into(body, binance_futures, add_binance_futures);
        case List::alpha: return read_into(body, alpha, add_alpha);
        case List::gate_pairs: return read_into(body, gate_pairs, add_gate_pair);
        case List::gate_tickers: return read_into(body, gate_tickers, add_gate_ticker);
        case List::gate_currencies: return read_into(body, gate_currencies, add_gate_currency);
        case List::mexc_symbols: return read_into(body, mexc_symbols, add_mexc_symbol);
        case List::mexc_tickers: return read_into(body, mexc_tickers, add_mexc_ticker);
        case List::bybit: return read_into(body, bybit_tickers, add_bybit_ticker);
        case List::okx: return read_into(body, okx_tickers, add_okx_ticker);
    }
    return base::fail("no such list");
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

namespace {

// The ten requests, in the order of `Sources::List`.
struct ListRequest {
    std::string_view label;
    std::string_view host;
    std::string_view target;
};
constexpr ListRequest list_requests[] = {
    {"Binance spot", hosts::binance_spot, "/api/v3/ticker/price"},
    {"Binance futures", hosts::binance_futures, "/fapi/v1/ticker/price"},
    {"Binance Alpha", hosts::binance_web, "/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list"},
    {"Gate pairs", hosts::gate, "/api/v4/spot/currency_pairs"},
    {"Gate tickers", hosts::gate, "/api/v4/spot/tickers"},
    {"Gate currencies", hosts::gate, "/api/v4/spot/currencies"},
    {"MEXC symbols", hosts::mexc, "/api/v3/exchangeInfo"},
    {"MEXC tickers", hosts::mexc, "/api/v3/ticker/24hr"},
    {"Bybit", hosts::bybit, "/v5/market/tickers?category=spot"},
    {"OKX", hosts::okx, "/api/v5/market/tickers?instType=SPOT"},
};
static_assert(std::size(list_requests) == Sources::lists);

// Fetches one list and reads its reply into its field as soon as it has come (`Sources::read`), not once all ten
// have: the lists' old versions then go one by one as their replies arrive, and a scan never holds two versions of
// every list at once. The replies are read one at a time (the fetches share the scan's strand), so beside the lists a
// scan holds only the replies still waiting and one reading. A list that fails is left as it was and `failure` says
// why; it is cleared when the list is replaced.
base::async::Task<void> fetch_into(const base::net::HttpClient& client, Sources& sources, Sources::List list,
                                   std::optional<std::string>& failure) {
    const ListRequest& request = list_requests[static_cast<std::size_t>(list)];
    try {
        base::Result<std::string> body =
            co_await fetch_body(client, std::string(request.host) + std::string(request.target));
        if (!body) {
            failure = body.error().to_string();
        } else if (base::Status read = sources.read(list, *body); !read) {
            failure = read.error().to_string();
        } else {
            failure.reset();
        }
    } catch (const std::exception& error) {
        failure = std::string("request failed: ") + error.what();
    }
}

}  // namespace

base::async::Task<std::vector<std::string>> Sources::update(const base::net::HttpClient& client) {
    using namespace boost::asio::experimental::awaitable_operators;

    // What the last scan's other steps freed (its candle lookups, its assessment) goes back to the system before the
    // replies come; each list's old version as its new one is read (read_into); the replies and their readings after.
    release_free_memory();

    // Why each list did not come, in request order; each list that came is already in its field when all have ended.
    std::optional<std::string> failed[lists];
    for (auto& failure : failed) failure = "request did not finish";

    // All ten in flight together; each has its own deadline, so the fetch lasts as long as the slowest. Nothing else
    // on the scanner's task reads these fields until this returns: the task runs one step at a time.
    co_await (fetch_into(client, *this, List::binance_spot, failed[0]) &&
              fetch_into(client, *this, List::binance_futures, failed[1]) &&
              fetch_into(client, *this, List::alpha, failed[2]) &&
              fetch_into(client, *this, List::gate_pairs, failed[3]) &&
              fetch_into(client, *this, List::gate_tickers, failed[4]) &&
              fetch_into(client, *this, List::gate_currencies, failed[5]) &&
              fetch_into(client, *this, List::mexc_symbols, failed[6]) &&
              fetch_into(client, *this, List::mexc_tickers, failed[7]) &&
              fetch_into(client, *this, List::bybit, failed[8]) &&
              fetch_into(client, *this, List::okx, failed[9]));

    release_free_memory();

    std::vector<std::string> failures;
    for (std::size_t i = 0; i < lists; ++i) {
        if (!failed[i]) continue;
        base::log::warn(sources_target, "scanner: {} failed: {}", list_requests[i].label, *failed[i]);
        failures.push_back(std::string(list_requests[i].label) + ": " + *failed[i]);
    }
    co_return failures;
}

}  // namespace veltrano_core::scanner
