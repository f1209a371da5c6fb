// The listing scanner's per-scan work on lists of real size: reading the ten replies (about 2,000 Gate pairs,
// 2,500 MEXC symbols, 1,500 tickers per venue, synthetic but in the exchanges' shapes), converting them and
// assessing and scoring every candidate. Target: at most 50 ms per scan and under 64 MiB at the peak.
//
// And the scanner's list reader on hostile replies at the 8 MiB body cap: the shapes whose entries cost far more than
// their bytes, one list at a time and all ten at once over three scans. Target: no reply within its cap lifts the
// process more than 256 MiB, even all ten together at every scan, and what a scan keeps of them stays small.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/https_server.hpp"
#include "base/testing/test_ca.hpp"
#include "bench/costly_shapes.hpp"
#include "veltrano-core/src/scanner/assess.hpp"
#include "veltrano-core/src/scanner/replies.hpp"
#include "veltrano-core/src/scanner/sources.hpp"

namespace {

namespace scanner = veltrano_core::scanner;

constexpr std::int64_t now = 1'800'000'000;
constexpr std::int64_t day = 86'400;

struct Replies {
    std::string binance_spot, binance_futures, alpha, gate_pairs, gate_tickers, gate_currencies, mexc_info,
        mexc_tickers, bybit, okx;
    scanner::ListingDates dates;
};

std::string n(long long value) { return std::to_string(value); }
std::string price(int i) { return "0." + n(1000 + i % 9000) + "1"; }

// Every tenth token is recent; tokens are shared across venues so that listings have several venues and edges.
Replies make_replies() {
    Replies r;
    r.binance_spot = "[";
    for (int i = 0; i < 3000; ++i) {
        r.binance_spot += (i ? "," : "") + std::string(R"({"symbol":"BN)") + n(i) + (i % 3 ? "USDT" : "FDUSD") +
                          R"(","price":"123.45000000"})";
    }
    r.binance_spot += "]";
    r.binance_futures = "[";
    for (int i = 0; i < 600; ++i)
        r.binance_futures += (i ? "," : "") + std::string(R"({"symbol":"1000TK)") + n(i * 7) +
                             R"(USDT","price":"0.1234","time":1799999999000})";
    r.binance_futures += "]";

    r.alpha = R"({"code":"000000","message":null,"messageDetail":null,"data":[)";
    for (int i = 0; i < 800; ++i) {
        r.alpha += (i ? "," : "") + std::string(R"({"tokenId":"ID)") + n(i) +
                   R"(","chainId":"56","chainIconUrl":"https://bin.bnbstatic.com/image/admin_mgs_image_upload/bsc.png","chainName":"BSC","contractAddress":"0x00000000000000000000000000000000000)" +
                   n(10000 + i) + R"(","name":"Token )" + n(i * 3) + R"(","symbol":"tk)" + n(i * 3) +
                   R"(","iconUrl":"https://bin.bnbstatic.com/images/web3-data/public/token/logos/x.png","price":")" +
                   price(i) + R"(","percentChange24h":"12.3","volume24h":"5000000","marketCap":")" + n(1'000'000 * (i % 300)) +
                   R"(","fdv":"410000000","liquidity":"2000000","totalSupply":"1000000000","circulatingSupply":"365000000","holders":")" +
                   n(i * 97) + R"(","decimals":18,"listingCjk":false,"onlineTge":false,"onlineAirdrop":false,"score":0,"cexOffDisplay":false,"stockState":false,"listingTime":1799700000000,"mulPoint":1,"bnExclusiveState":false})";
    }
    r.alpha += R"(],"success":true})";

    r.gate_pairs = "[";
    r.gate_currencies = "[";
    for (int i = 0; i < 2000; ++i) {
        const std::string base = "TK" + n(i);
        const std::int64_t start = i % 10 == 0 ? now - (i % 40) * day : now - 400 * day;
        r.gate_pairs += (i ? "," : "") + std::string(R"({"id":")") + base + R"(_USDT","base":")" + base +
                        R"(","base_name":"Token )" + n(i) +
                        R"(","quote":"USDT","quote_name":"Tether","fee":"0.2","min_base_amount":"1","min_quote_amount":"3","max_base_amount":"","max_quote_amount":"5000000","amount_precision":1,"precision":5,"trade_status":"tradable","sell_start":)" +
                        n(start) + R"(,"buy_start":)" + n(start) +
                        R"(,"delisting_time":0,"type":"normal","trade_url":"https://www.gate.io/trade/)" + base + R"(_USDT"})";
        r.gate_currencies += (i ? "," : "") + std::string(R"({"currency":")") + base + R"(","name":"Token )" + n(i) +
                             R"(","delisted":false,"withdraw_disabled":)" + (i % 17 ? "false" : "true") +
                             R"(,"withdraw_delayed":false,"deposit_disabled":false,"trade_disabled":false,"fixed_rate":"","market_cap":")" +
                             n(5'000'000 * (i % 50)) +
                             R"(","chain":"ETH","chains":[{"name":"ETH","addr":"0x0000000000000000000000000000000000000001","withdraw_disabled":false,"withdraw_delayed":false,"deposit_disabled":false}]})";
    }
    r.gate_pairs += "]";
    r.gate_currencies += "]";

    const auto ticker_range = [](int i) { return i * 4 / 3; };  // 1,500 tickers over the 2,000 tokens
    r.gate_tickers = "[";
    r.mexc_tickers = "[";
    std::string bybit_list, okx_list;
    for (int i = 0; i < 1500; ++i) {
        const std::string base = "TK" + n(ticker_range(i));
        const std::string sep = i ? "," : "";
        r.gate_tickers += sep + R"({"currency_pair":")" + base + R"(_USDT","last":")" + price(i) + R"(","lowest_ask":")" +
                          price(i + 1) + R"(","lowest_size":"1200","highest_bid":")" + price(i) +
                          R"(","highest_size":"800","change_percentage":"12.5","change_utc0":"3.1","change_utc8":"2.2","base_volume":"3000000","quote_volume":")" +
                          n(1000 * i) + R"(","high_24h":"0.45","low_24h":"0.35","etf_net_value":null,"etf_pre_net_value":null,"etf_pre_timestamp":null,"etf_leverage":null})";
        r.mexc_tickers += sep + R"({"symbol":")" + base +
                          R"(USDT","priceChange":"0.01","priceChangePercent":"0.031","prevClosePrice":"0.39","lastPrice":")" +
                          price(i) + R"(","bidPrice":")" + price(i + 2) + R"(","bidQty":"100","askPrice":")" + price(i + 3) +
                          R"(","askQty":"120","openPrice":"0.39","highPrice":"0.45","lowPrice":"0.38","volume":"1000000","quoteVolume":")" +
                          n(900 * i) + R"(","openTime":1799913600000,"closeTime":1800000000000,"count":null})";
        bybit_list += sep + R"({"symbol":")" + base + R"(USDT","bid1Price":")" + price(i + 1) +
                      R"(","bid1Size":"10","ask1Price":")" + price(i + 2) + R"(","ask1Size":"10","lastPrice":")" + price(i) +
                      R"(","prevPrice24h":"0.39","price24hPcnt":"0.0569","highPrice24h":"0.45","lowPrice24h":"0.37","turnover24h":")" +
                      n(700 * i) + R"(","volume24h":"750000","usdIndexPrice":"0.41"})";
        okx_list += sep + R"({"instType":"SPOT","instId":")" + base + R"(-USDT","last":")" + price(i) +
                    R"(","lastSz":"10","askPx":")" + price(i + 1) + R"(","askSz":"1","bidPx":")" + price(i) +
                    R"(","bidSz":"1","open24h":"0.02","high24h":"0.021","low24h":"0.019","volCcy24h":")" + n(500 * i) +
                    R"(","vol24h":"1000000","ts":"1800000000000","sodUtc0":"0.02","sodUtc8":"0.02"})";
    }
    r.gate_tickers += "]";
    r.mexc_tickers += "]";
    r.bybit = R"({"retCode":0,"retMsg":"OK","result":{"category":"spot","list":[)" + bybit_list +
              R"(]},"retExtInfo":{},"time":1800000000000})";
    r.okx = R"({"code":"0","msg":"","data":[)" + okx_list + "]}";

    r.mexc_info = R"({"timezone":"CST","serverTime":1800000000000,"rateLimits":[],"exchangeFilters":[],"symbols":[)";
    for (int i = 0; i < 2500; ++i) {
        const std::string base = "TK" + n(i);
        r.mexc_info += (i ? "," : "") + std::string(R"({"symbol":")") + base + R"(USDT","status":"1","baseAsset":")" + base +
                       R"(","baseAssetPrecision":2,"quoteAsset":"USDT","quotePrecision":4,"quoteAssetPrecision":4,"baseCommissionPrecision":2,"quoteCommissionPrecision":4,"orderTypes":["LIMIT","MARKET","LIMIT_MAKER"],"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,"quoteAmountPrecision":"1.000000000000000000000000000000","baseSizePrecision":"0","permissions":["SPOT"],"filters":[],"maxQuoteAmount":"2000000.000000000000000000000000000000","makerCommission":"0","takerCommission":"0.0005","quoteAmountPrecisionMarket":"1.000000000000000000000000000000","maxQuoteAmountMarket":"100000.000000000000000000000000000000","fullName":"Token )" +
                       n(i) + R"(","tradeSideType":1,"contractAddress":"0x0000000000000000000000000000000000000001","st":false})";
        // Most MEXC symbols are long dated; every seventh is recent.
        if (i % 7 == 0)
            r.dates[base + "USDT"] = now - (i % 45) * day;
        else
            r.dates[base + "USDT"] = std::nullopt;
    }
    r.mexc_info += "]}";
    return r;
}

void BM_ScanAssess(benchmark::State& state) {
    const Replies replies = make_replies();
    using List = scanner::Sources::List;
    const std::pair<List, const std::string*> in_order[] = {
        {List::binance_spot, &replies.binance_spot}, {List::binance_futures, &replies.binance_futures},
        {List::alpha, &replies.alpha},               {List::gate_pairs, &replies.gate_pairs},
        {List::gate_tickers, &replies.gate_tickers}, {List::gate_currencies, &replies.gate_currencies},
        {List::mexc_symbols, &replies.mexc_info},    {List::mexc_tickers, &replies.mexc_tickers},
        {List::bybit, &replies.bybit},               {List::okx, &replies.okx},
    };
    std::size_t listings = 0;
    for (auto _ : state) {
        scanner::Sources sources;
        for (const auto& [list, body] : in_order)
            if (!sources.read(list, *body)) std::abort();
        const auto built = scanner::assess::build(sources, replies.dates, now);
        listings = built.size();
        benchmark::DoNotOptimize(built.data());
    }
    const std::size_t bytes = replies.binance_spot.size() + replies.binance_futures.size() + replies.alpha.size() +
                              replies.gate_pairs.size() + replies.gate_tickers.size() + replies.gate_currencies.size() +
                              replies.mexc_info.size() + replies.mexc_tickers.size() + replies.bybit.size() +
                              replies.okx.size();
    state.counters["listings"] = static_cast<double>(listings);
    state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ScanAssess)->Unit(benchmark::kMillisecond);

// One of the ten lists as a scan reads it (`Sources::read`): its address, its envelope, and the list it fills.
struct ListReader {
    std::string_view label, path, open, close;
    // The smallest entry the reader accepts; one whose every entry is kept under a key of its own ("#" is the entry's
    // number); and the same with "%" where padding lengthens the kept key.
    std::string_view minimal, keyed, padded;
    scanner::Sources::List list;
};

using scanner::Sources;
using List = Sources::List;
const ListReader list_readers[] = {
    {"Binance spot", "/api/v3/ticker/price",
     "[", "]", R"({"symbol":""})", R"({"symbol":"#USDT"})", R"({"symbol":"#%USDT"})", List::binance_spot},
    {"Binance futures", "/fapi/v1/ticker/price",
     "[", "]", R"({"symbol":""})", R"({"symbol":"#USDT"})", R"({"symbol":"#%USDT"})", List::binance_futures},
    {"Binance Alpha", "/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list",
     R"({"data":[)", "]}", R"({"symbol":"","name":""})", R"({"symbol":"#","name":""})",
     R"({"symbol":"#%","name":""})", List::alpha},
    {"Gate pairs", "/api/v4/spot/currency_pairs", "[", "]", R"({"base":"","base_name":"","quote":"","buy_start":0})",
     R"({"base":"#","base_name":"","quote":"USDT","buy_start":0})",
     R"({"base":"#%","base_name":"","quote":"USDT","buy_start":0})", List::gate_pairs},
    {"Gate tickers", "/api/v4/spot/tickers", "[", "]", R"({"currency_pair":""})", R"({"currency_pair":"#_USDT"})",
     R"({"currency_pair":"#%_USDT"})", List::gate_tickers},
    {"Gate currencies", "/api/v4/spot/currencies",
     "[", "]", R"({"currency":""})", R"({"currency":"#"})", R"({"currency":"#%"})", List::gate_currencies},
    {"MEXC symbols", "/api/v3/exchangeInfo",
     R"({"symbols":[)", "]}", R"({"symbol":"","status":"","baseAsset":"","quoteAsset":""})",
     R"({"symbol":"#","status":"1","baseAsset":"","quoteAsset":"USDT","isSpotTradingAllowed":true})",
     R"({"symbol":"#%","status":"1","baseAsset":"","quoteAsset":"USDT","isSpotTradingAllowed":true})",
     List::mexc_symbols},
    {"MEXC tickers", "/api/v3/ticker/24hr",
     "[", "]", R"({"symbol":""})", R"({"symbol":"#USDT"})", R"({"symbol":"#%USDT"})", List::mexc_tickers},
    {"Bybit", "/v5/market/tickers",
     R"({"result":{"list":[)", "]}}", R"({"symbol":""})", R"({"symbol":"#USDT"})", R"({"symbol":"#%USDT"})",
     List::bybit},
    {"OKX", "/api/v5/market/tickers",
     R"({"data":[)", "]}", R"({"instId":""})", R"({"instId":"#-USDT"})", R"({"instId":"#%-USDT"})", List::okx},
};

constexpr std::size_t list_cap = 8u << 20;  // the scanner's body cap
// As many entries as the reader takes, each padded so that together they fill the cap: the costliest reply the
// reader accepts.
constexpr std::size_t entry_bound = 50'000;

// `entries` entries of `element` ("#" their number, "%" padding to fill `bytes`) in the list's envelope.
std::string padded_list(const ListReader& list, std::string_view element, std::size_t entries, std::size_t bytes) {
    const std::size_t fixed = list.open.size() + list.close.size();
    const std::size_t per_entry = (bytes - fixed) / entries;
    const std::size_t markers_and_number = 2 + std::to_string(entries).size() + 1;  // and the comma
    const std::size_t unpadded = element.size() + markers_and_number;
    const std::string padding(per_entry > unpadded ? per_entry - unpadded : 0, 'x');
    std::string text(list.open);
    text.reserve(bytes);
    for (std::size_t i = 0; i < entries; ++i) {
        if (i > 0) text += ',';
        std::string entry(element);
        if (const auto at = entry.find('%'); at != std::string::npos) entry.replace(at, 1, padding);
        if (const auto at = entry.find('#'); at != std::string::npos) entry.replace(at, 1, std::to_string(i));
        text += entry;
    }
    return text.append(list.close);
}

enum ListShape : std::int64_t { minimal, keyed, padded, nested_texts, bare_costly, keyed_at_bound };

// One list's reply at the cap. Shapes: the smallest entry and a kept entry, repeated to the cap; kept entries, plain
// and padded to fill the cap, up to the reader's entry bound; for the two readers with nested text lists, a text
// list filling the cap; and, through the bare-array reader, the costly shapes every reader is measured on.
void BM_ScannerListAtCap(benchmark::State& state) {
    const ListReader& list = list_readers[state.range(0)];
    const auto shape = static_cast<ListShape>(state.range(1));
    const std::int64_t variant = state.range(2);
    std::string label(list.label);
    std::function<std::string()> make;
    switch (shape) {
        case minimal:
        case keyed: {
            const std::string_view element = shape == minimal ? list.minimal : list.keyed;
            make = [&list, element] { return bench::filling({list.open, element, list.close}, list_cap); };
            label += " " + std::string(element);
            break;
        }
        case padded:
        case keyed_at_bound: {
            const std::string_view element = shape == padded ? list.padded : list.keyed;
            make = [&list, element] { return padded_list(list, element, entry_bound, list_cap); };
            label += " " + std::string(element) + " x" + std::to_string(entry_bound);
            break;
        }
        case nested_texts: {
            static constexpr ListReader categories{"", "", R"([{"currency":"","category":[)", "]}]", "", "", "",
                                                   List::gate_currencies};
            static constexpr ListReader plates{
                "", "", R"({"symbols":[{"symbol":"","status":"1","baseAsset":"","quoteAsset":"USDT","conceptPlates":[)",
                "]}]}", "", "", "", List::mexc_symbols};
            const ListReader& inner = list.label == std::string_view("Gate currencies") ? categories : plates;
            make = [&inner] { return bench::filling({inner.open, "\"\"", inner.close}, list_cap); };
            label += std::string(" ") + std::string(inner.open) + "\"\"";
            break;
        }
        case bare_costly: {
            const bench::Shape& costly = bench::costly_shapes[variant];
            make = [&costly] { return bench::filling(costly, list_cap); };
            label += " " + std::string(costly.open) + std::string(costly.element);
            break;
        }
    }
    bench::Peak peak;
    for (auto _ : state) {
        peak = bench::peak_of_reading(make, [&list](std::string_view text) {
            Sources sources;
            return static_cast<bool>(sources.read(list.list, text));
        });
    }
    if (peak.growth_mib < 0) state.SkipWithError("the child process failed");
    state.SetLabel(label + (peak.read ? " read" : " refused"));
    state.counters["cap_KiB"] = static_cast<double>(list_cap) / 1024;
    state.counters["peak_growth_MiB"] = peak.growth_mib;
}
void list_shapes(benchmark::internal::Benchmark* family) {
    for (std::int64_t list = 0; list < static_cast<std::int64_t>(std::size(list_readers)); ++list) {
        for (const ListShape shape : {minimal, keyed, keyed_at_bound, padded}) family->Args({list, shape, 0});
        const std::string_view label = list_readers[list].label;
        if (label == "Gate currencies" || label == "MEXC symbols") family->Args({list, nested_texts, 0});
    }
    for (std::int64_t costly = 0; costly < static_cast<std::int64_t>(std::size(bench::costly_shapes)); ++costly)
        family->Args({0, bare_costly, costly});
}
BENCHMARK(BM_ScannerListAtCap)->Apply(list_shapes)->Iterations(1)->Unit(benchmark::kMillisecond);

// All ten lists at the cap, three scans in a row, as the tool server's scanner meets them: the real `Sources::update`
// in a fresh process (veltrano_scanner_scans, built beside this program) against a loopback HTTPS server here, whose
// copies of the replies are not counted, answering every list at once. From the second scan on, each list's old
// version meets the replies in flight. Per scan: `peak<N>_MiB`, the peak growth over the process's size before its
// first scan (VmHWM); `held<N>_MiB`, its resident growth after that scan; `kept_MiB`, the heap in use after the last
// scan (the lists' fields, and the HTTP client's few connections).
struct ScansAtCap {
    static constexpr int scans = 3;
    double peak_mib[scans] = {-1, -1, -1};
    double held_mib[scans] = {-1, -1, -1};
    double kept_mib = -1;
    int read = 0;  // lists read in the last scan
};

ScansAtCap three_scans(std::uint16_t port) {
    const std::string helper =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "veltrano_scanner_scans";
    const std::string port_text = std::to_string(port);
    const std::string ca_file = base::testing::TestCa::trusted().ca_file();
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        const char* const args[] = {helper.c_str(), port_text.c_str(), ca_file.c_str(), nullptr};
        ::execv(helper.c_str(), const_cast<char* const*>(args));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    std::istringstream fields(text);
    ScansAtCap parsed;
    for (int scan = 0; scan < ScansAtCap::scans; ++scan) fields >> parsed.peak_mib[scan] >> parsed.held_mib[scan];
    fields >> parsed.kept_mib >> parsed.read;
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fields) return {};
    return parsed;
}

void BM_ScannerAllListsAtCap(benchmark::State& state) {
    const auto shape = static_cast<ListShape>(state.range(0));
    base::testing::HttpsServer server({"api.binance.com", "fapi.binance.com", "www.binance.com", "api.gateio.ws",
                                       "api.mexc.com", "api.bybit.com", "www.okx.com"});
    for (const auto& list : list_readers) {
        std::string body;
        if (shape == padded)
            body = padded_list(list, list.padded, entry_bound, list_cap);
        else if (shape == keyed_at_bound)
            body = padded_list(list, list.keyed, entry_bound, list_cap);  // no "%": no padding
        else
            body = bench::filling({list.open, shape == minimal ? list.minimal : list.keyed, list.close}, list_cap);
        server.route("GET", std::string(list.path), {.body = std::move(body)});
    }
    ScansAtCap measured;
    for (auto _ : state) measured = three_scans(server.port());
    if (measured.kept_mib < 0) state.SkipWithError("the scanning process failed");

    const char* what = shape == minimal          ? "smallest entries to the cap"
                       : shape == keyed          ? "kept entries to the cap"
                       : shape == keyed_at_bound ? "kept entries to the bound"
                                                 : "padded kept entries to the bound and the cap";
    state.SetLabel(std::string(what) + ": " + std::to_string(measured.read) + " of 10 read");
    for (int scan = 0; scan < ScansAtCap::scans; ++scan) {
        state.counters["peak" + std::to_string(scan + 1) + "_MiB"] = measured.peak_mib[scan];
        state.counters["held" + std::to_string(scan + 1) + "_MiB"] = measured.held_mib[scan];
    }
    state.counters["kept_MiB"] = measured.kept_mib;
}
BENCHMARK(BM_ScannerAllListsAtCap)
    ->Arg(minimal)
    ->Arg(keyed)
    ->Arg(keyed_at_bound)
    ->Arg(padded)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
