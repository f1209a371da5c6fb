// The scanner against loopback stand-ins of the exchanges: a fixture day's listings and texts, failing sources,
// events across scans, the date cache, the candle lookups' concurrency limit and the task's life.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/local_time.hpp"
#include "base/log.hpp"
#include "base/testing/temp_home.hpp"
#include "veltrano-core/src/scanner/json_cursor.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano-core/tests/scanner/scan_peers.hpp"

namespace veltrano_core::scanner {

void PrintTo(const Ticker& ticker, std::ostream* out) {
    const auto text = [](std::optional<double> value) { return value ? std::to_string(*value) : std::string("none"); };
    *out << "{vol " << text(ticker.volume) << ", change " << text(ticker.change_pct) << ", " << text(ticker.bid)
         << " / " << text(ticker.ask) << "}";
}

namespace {

using testing::fixture;
using testing::ScanPeers;
using testing::source_routes;

constexpr std::int64_t fixture_now = 1'800'000'000;  // 2027-01-15 08:00:00 UTC
constexpr std::int64_t day = 86'400;

class ScannerScan : public ::testing::Test {
protected:
    void SetUp() override { testing::use_utc(); }

    ScannerOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        ScannerOptions o;
        o.settings_dir = home.path() / "quintaro";
        o.clock = &clock;
        o.request_timeout = timeout;
        return o;
    }

    base::testing::TempDir home;
    base::ManualClock clock{base::SteadyInstant{}, base::WallInstant{} + std::chrono::seconds(fixture_now)};
    ScanPeers peers;
    base::async::Runtime runtime{2, "scan-test"};
};

std::vector<std::string> summaries(const ScanSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& listing : snapshot.listings) out.push_back(listing.summary_line());
    return out;
}

// A reply body as the scan keeps it.
template <class Reply, class Field>
Field kept_form(Field (*convert)(Reply), const std::string& body) {
    base::Result<Reply> reply = decode_reply<Reply>(body);
    EXPECT_TRUE(reply) << body;
    return reply ? convert(std::move(*reply)) : Field{};
}

std::vector<std::string> event_texts(const ScanSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& event : snapshot.events) out.push_back(event.text);
    return out;
}

const std::vector<std::string> fixture_day_lines = {
    "NEWT (Newt) | listed 4 d ago (11 Jan 00:00) | Gate $1.2M, MEXC $800k, Bybit $300k | vol $2.3M | 24h +12.5 % | "
    "mcap $150.0M | spread 10.0 bps (0.100 %) | edge +266 bps net Gate \u2192 Bybit | score 11 + Binance futures, "
    "Binance Alpha, on Bybit, Gate + MEXC, vol $2.3M, mcap $150.0M, 12k holders, tight spread 10.0 bps (0.100 %)",
    "MEXONLY (Alpha Only) | listed 6 d ago (09 Jan 00:00) | MEXC $60k | vol $60k | 24h +150.0 % | "
    "spread 100 bps (1.00 %) | score 0 + Binance Alpha - pumped +150 %",
    "SOON (Soon) | listed in 2 d (17 Jan 08:00) | Gate $0 | vol $0 | 24h +0.0 % | score 0",
    "ZORA (Zora) | listed 10 d ago (05 Jan 08:00) | Gate $30k, OKX $20k | vol $50k | 24h -55.2 % | mcap $1.5M | "
    "spread 50 bps (0.50 %) | edge +128 bps net Gate \u2192 OKX (Gate withdrawals closed) | score -1 + on OKX - "
    "tiny mcap $1.5M, dumped -55 %",
};

TEST_F(ScannerScan, FixtureDayListingsAndTexts) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    base::log::Capture log;
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());
    const ScanSnapshot snapshot = rx.borrow();

    EXPECT_EQ(summaries(snapshot), fixture_day_lines);
    EXPECT_EQ(snapshot.updated, "08:00:00");
    EXPECT_EQ(snapshot.progress, std::nullopt);
    EXPECT_TRUE(snapshot.failed.empty());
    EXPECT_EQ(event_texts(snapshot),
              (std::vector<std::string>{
                  "First scan: 4 tokens listed on Gate or MEXC in the last 30 days are not on Binance spot",
                  "NEWT: buy on Gate, sell on Bybit: +266 bps net (+286 bps gross)"}));
    EXPECT_EQ(snapshot.events[0].kind, model::EventKind::Listing);
    EXPECT_EQ(snapshot.events[1].kind, model::EventKind::Opportunity);
    EXPECT_EQ(snapshot.events[0].at, "08:00:00.000");
    EXPECT_TRUE(log.contains(base::log::Level::info, "veltrano_core::scanner",
                             "scanner: NEWT: buy on Gate, sell on Bybit: +266 bps net (+286 bps gross)"));

    // The first scan marks nothing fresh; the fields behind the texts are as the lists say.
    const NewListing& newt = snapshot.listings[0];
    EXPECT_FALSE(newt.fresh);
    EXPECT_TRUE(newt.on_futures);
    EXPECT_EQ(newt.holders, 12'345u);
    EXPECT_EQ(newt.listed, 1'799'625'600);  // MEXC's first candle, earlier than Gate's start
    ASSERT_TRUE(newt.edge);
    EXPECT_TRUE(newt.edge->is_open());

    // Three MEXC candidates were dated (the stock, the leveraged token and Binance's BTC were not) and cached.
    EXPECT_EQ(peers.candle_requests(), 3u);
    EXPECT_EQ(load_dates(options().settings_dir),
              (ListingDates{{"NEWTUSDT", 1'799'625'600}, {"MEXONLYUSDT", 1'799'452'800}, {"OLDMEXUSDT", std::nullopt}}));
    // Every request carried the scanner's user agent.
    for (const auto& request : peers.server().received()) EXPECT_EQ(request.header("user-agent"), "veltrano");
}

TEST_F(ScannerScan, FailingSourceKeepsItsListAndIsReported) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    // Short, so that each stalled source costs this once; a loaded machine can make a healthy loopback reply miss it.
    ScannerOptions opts = options(std::chrono::milliseconds(5000));
    opts.max_body = 64 << 10;
    Scanner scanner(std::move(tx), opts);
    // A scan, made again while a source other than the one a case breaks failed by running out of time: that is the
    // loaded machine's doing, not the case's, and the scanner keeps every list's previous data through it anyway.
    const auto scan = [&](std::string_view broken_label) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            runtime.block_on(scanner.scan());
            const auto failed = rx.borrow().failed;
            if (std::none_of(failed.begin(), failed.end(), [&](const std::string& line) {
                    return line.find("timed out after") != std::string::npos &&
                           (broken_label.empty() || !line.starts_with(broken_label));
                }))
                return;
        }
    };
    scan("");
    const std::vector<NewListing> baseline = rx.borrow().listings;
    ASSERT_EQ(baseline.size(), 4u);

    struct Case {
        std::size_t source;  // index into the ten routes
        base::testing::Reply reply;
        std::string failure;  // the whole line, or its start when `prefix`
        bool prefix = false;
    };
    const Case cases[] = {
        {1, {.status = 429, .body = "{}"},
         "Binance futures: HTTP status client error (429 Too Many Requests) for url "
         "(https://fapi.binance.com/fapi/v1/ticker/price)"},
        {4, {.status = 503, .body = "busy"},
         "Gate tickers: HTTP status server error (503 Service Unavailable) for url "
         "(https://api.gateio.ws/api/v4/spot/tickers)"},
        {8, {.body = R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"time":1})"},
         "Bybit: exchange error (retCode 10006): Too many visits!"},
        {9, {.body = R"({"code":"50011","msg":"Too Many Requests","data":[]})"},
         "OKX: exchange error (code 50011): Too Many Requests"},
        {7, {.body = "<html>rate limited</html>"},
         "MEXC tickers: error decoding response body: expected value at line 1 column 1"},
        {3, {.body = R"([{"base":"NEWT","quote":"USDT","buy_start":1}])"},
         "Gate pairs: error decoding response body: missing field `base_name` at line 1 column 46"},
        {2, {.endless_body = true},
         "Binance Alpha: request or response body error: reply body larger than 65536 bytes"},
        // Failures inside the body are body errors with their cause, not failures to send.
        {0, {.body = "[{", .declared_length = 1000},
         "Binance spot: request or response body error: transfer closed with 998 bytes remaining to read"},
        {1, {.body = "[{", .declared_length = 1000, .stall_after_body = true},
         "Binance futures: request or response body error: timed out after 5000 ms"},
        // Refused at the headers, long before the deadline would end the stall after them.
        {4, {.declared_length = 1ull << 30, .stall_after_body = true},
         "Gate tickers: request or response body error: reply body larger than 65536 bytes"},
        {5, {.stall = true},
         "Gate currencies: error sending request for url (https://api.gateio.ws/api/v4/spot/currencies): "
         "timed out after 5000 ms"},
        {6, {.close_without_reply = true},
         "MEXC symbols: error sending request for url (https://api.mexc.com/api/v3/exchangeInfo): ", true},
    };
    for (const auto& c : cases) {
        const auto& route = source_routes()[c.source];
        SCOPED_TRACE(route.label);
        peers.reply(route.path, c.reply);
        clock.advance(std::chrono::minutes(1));
        base::log::Capture log;
        scan(route.label);
        const ScanSnapshot snapshot = rx.borrow();
        ASSERT_EQ(snapshot.failed.size(), 1u);
        if (c.prefix)
            EXPECT_TRUE(snapshot.failed[0].starts_with(c.failure)) << snapshot.failed[0];
        else
            EXPECT_EQ(snapshot.failed[0], c.failure);
        EXPECT_TRUE(log.contains(base::log::Level::warn, "veltrano_core::scanner::sources",
                                 "scanner: " + std::string(route.label) + " failed: "));
        // The scan went on: stamped, rebuilt; the failed list's previous data still shapes the listings.
        EXPECT_EQ(snapshot.updated, base::format_local(clock.wall_now(), "%H:%M:%S"));
        ASSERT_EQ(snapshot.listings.size(), baseline.size());
        for (std::size_t i = 0; i < baseline.size(); ++i) {
            NewListing expected = baseline[i];
            expected.when = snapshot.listings[i].when;  // a minute older
            EXPECT_EQ(snapshot.listings[i], expected) << baseline[i].base;
        }
        peers.restore(route.path);
    }
    scan("");
    EXPECT_TRUE(rx.borrow().failed.empty());
}

TEST_F(ScannerScan, OtherSourcesGoOnWhileOneFails) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());

    // Gate's pair list fails while MEXC brings a new symbol and Binance starts listing NEWT.
    peers.reply("/api/v4/spot/currency_pairs", {.status = 502});
    std::string info = fixture("mexc_exchange_info.json");
    info.insert(info.find("\"symbols\":[") + 11,
                R"({"symbol":"LATEUSDT","status":"1","baseAsset":"LATE","quoteAsset":"USDT","isSpotTradingAllowed":true,"fullName":"Late"},)");
    peers.serve("/api/v3/exchangeInfo", info);
    peers.candles_for("LATEUSDT", "[[" + std::to_string((fixture_now - day) * 1000) + ",\"1\"]]");
    std::string spot = fixture("binance_spot.json");
    spot.insert(1, R"({"symbol":"NEWTUSDT","price":"0.41"},)");
    peers.serve("/api/v3/ticker/price", spot);
    runtime.block_on(scanner.scan());

    const ScanSnapshot snapshot = rx.borrow();
    ASSERT_EQ(snapshot.failed.size(), 1u);
    EXPECT_TRUE(snapshot.failed[0].starts_with("Gate pairs: HTTP status server error (502 Bad Gateway)"));
    std::vector<std::string> bases;
    for (const auto& listing : snapshot.listings) bases.push_back(listing.base);
    // ZORA and SOON come from the kept Gate list; LATE from the new MEXC list; NEWT left for Binance spot.
    EXPECT_EQ(bases, (std::vector<std::string>{"MEXONLY", "SOON", "ZORA", "LATE"}));
    EXPECT_EQ(event_texts(snapshot)[0], "NEWT: now listed on Binance spot");
}

// A list past the entry bound is refused like any unreadable reply: its source fails, saying why, and the list of the
// last good scan stays in use. A list at the bound still reads.
TEST_F(ScannerScan, AListPastTheEntryBoundFailsItsSource) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());
    const TickerMap kept = scanner.sources().okx_tickers;
    ASSERT_FALSE(kept.empty());

    const auto okx_reply = [](std::size_t entries) {
        std::string body = R"({"code":"0","data":[)";
        for (std::size_t i = 0; i < entries; ++i)
            body += (i ? R"(,{"instId":"T)" : R"({"instId":"T)") + std::to_string(i) + R"(-USDT"})";
        return body + "]}";
    };
    const std::string past = okx_reply(JsonCursor::max_entries + 1);
    const std::size_t last_entry_column = past.rfind(R"({"instId")") + 1;
    peers.serve("/api/v5/market/tickers", past);
    runtime.block_on(scanner.scan());
    EXPECT_EQ(rx.borrow().failed,
              std::vector<std::string>{"OKX: error decoding response body: more than 50000 list entries at line 1 "
                                       "column " +
                                       std::to_string(last_entry_column)});
    EXPECT_EQ(scanner.sources().okx_tickers, kept);
    EXPECT_EQ(summaries(rx.borrow()), fixture_day_lines);

    peers.serve("/api/v5/market/tickers", okx_reply(JsonCursor::max_entries));
    runtime.block_on(scanner.scan());
    EXPECT_TRUE(rx.borrow().failed.empty());
    EXPECT_EQ(scanner.sources().okx_tickers.size(), JsonCursor::max_entries);
}

// Each list is replaced as soon as its reply is read, not once the slowest list has come, so that a scan never holds
// two versions of every list: while one reply is held back, the lists that came are already the new ones (their
// first-scan versions gone), and the list that failed and the held one are still their first-scan versions.
TEST_F(ScannerScan, EachListIsReplacedAsSoonAsItsReplyIsRead) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    // The held reply must outlast the look's patience (20 s) by far: a request that timed out would end the scan.
    Scanner scanner(std::move(tx), options(std::chrono::seconds(90)));
    runtime.block_on(scanner.scan());
    const Sources first = scanner.sources();

    // Second scan: three ticker lists bring LATE, Gate's currencies fail, and Binance spot's reply (with LATE too) is
    // held back until the lists have been looked at.
    const auto with_late = [](std::string body, std::string_view list_start, std::string_view entry) {
        body.insert(body.find(list_start) + list_start.size(), std::string(entry) + ",");
        return body;
    };
    const std::string gate_tickers =
        with_late(fixture("gate_tickers.json"), "[", R"({"currency_pair":"LATE_USDT","quote_volume":"5"})");
    const std::string bybit =
        with_late(fixture("bybit_tickers.json"), R"("list":[)", R"({"symbol":"LATEUSDT","turnover24h":"6"})");
    const std::string okx =
        with_late(fixture("okx_tickers.json"), R"("data":[)", R"({"instId":"LATE-USDT","volCcy24h":"7"})");
    const std::string spot = with_late(fixture("binance_spot.json"), "[", R"({"symbol":"LATEUSDT"})");
    const TickerMap new_gate_tickers = kept_form(to_gate_tickers, gate_tickers);
    const TickerMap new_bybit = kept_form(to_bybit_tickers, bybit);
    const TickerMap new_okx = kept_form(to_okx_tickers, okx);
    const std::unordered_set<std::string> new_spot = kept_form(to_binance_spot, spot);
    ASSERT_NE(new_gate_tickers, first.gate_tickers);
    ASSERT_NE(new_bybit, first.bybit_tickers);
    ASSERT_NE(new_okx, first.okx_tickers);
    ASSERT_NE(new_spot, first.binance_spot);
    peers.serve("/api/v4/spot/tickers", gate_tickers);
    peers.serve("/v5/market/tickers", bybit);
    peers.serve("/api/v5/market/tickers", okx);
    peers.reply("/api/v4/spot/currencies", {.status = 503});
    auto released = std::make_shared<std::atomic<bool>>(false);
    const auto hold_until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    peers.reply("/api/v3/ticker/price", {.body = spot, .hold_while = [released, hold_until] {
                                             return !*released && std::chrono::steady_clock::now() < hold_until;
                                         }});

    // The look runs on the scan's own strand, between its steps, as any reader on the scanner's task would.
    Sources seen;
    const auto look = [&]() -> base::async::Task<void> {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const Sources& now = scanner.sources();
        const auto arrived = [&] {
            return now.gate_tickers == new_gate_tickers && now.bybit_tickers == new_bybit && now.okx_tickers == new_okx;
        };
        while (!arrived() && std::chrono::steady_clock::now() < give_up) {
            co_await base::async::sleep_for(std::chrono::milliseconds(1));
        }
        seen = now;
        released->store(true);
    };
    const auto scan_and_look = [&]() -> base::async::Task<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        co_await (scanner.scan() && look());
    };
    runtime.block_on(scan_and_look());

    EXPECT_EQ(seen.gate_tickers, new_gate_tickers);
    EXPECT_EQ(seen.bybit_tickers, new_bybit);
    EXPECT_EQ(seen.okx_tickers, new_okx);
    EXPECT_EQ(seen.binance_spot, first.binance_spot);
    EXPECT_EQ(seen.gate_currencies, first.gate_currencies);

    const Sources& after = scanner.sources();
    EXPECT_EQ(after.binance_spot, new_spot);
    EXPECT_EQ(after.okx_tickers, new_okx);
    EXPECT_EQ(after.gate_currencies, first.gate_currencies);
    EXPECT_EQ(rx.borrow().failed, std::vector<std::string>{"Gate currencies: HTTP status server error (503 Service "
                                                           "Unavailable) for url (https://api.gateio.ws/api/v4/spot/"
                                                           "currencies)"});
    EXPECT_EQ(summaries(rx.borrow()), fixture_day_lines);
}

TEST_F(ScannerScan, NoBinanceSpotListMeansWaiting) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    peers.reply("/api/v3/ticker/price", {.status = 503});
    const auto before = rx.version();
    runtime.block_on(scanner.scan());
    ScanSnapshot snapshot = rx.borrow();
    EXPECT_EQ(rx.version(), before + 2);  // the scanning text, then the waiting text
    EXPECT_EQ(snapshot.progress, std::string(progress_waiting_binance));
    ASSERT_EQ(snapshot.failed.size(), 1u);
    EXPECT_EQ(snapshot.failed[0],
              "Binance spot: HTTP status server error (503 Service Unavailable) for url "
              "(https://api.binance.com/api/v3/ticker/price)");
    EXPECT_EQ(snapshot.updated, std::nullopt);
    EXPECT_TRUE(snapshot.listings.empty());
    EXPECT_TRUE(snapshot.events.empty());
    EXPECT_EQ(peers.candle_requests(), 0u);
    // The other nine lists arrived and are held.
    EXPECT_EQ(scanner.sources().gate_pairs.size(), 7u);

    // A re-assessment without Binance's list publishes nothing.
    const auto after_scan = rx.version();
    scanner.rebuild(false);
    EXPECT_EQ(rx.version(), after_scan);

    // An empty list is no better than none.
    peers.serve("/api/v3/ticker/price", "[]");
    runtime.block_on(scanner.scan());
    EXPECT_EQ(rx.borrow().progress, std::string(progress_waiting_binance));
    EXPECT_TRUE(rx.borrow().failed.empty());

    peers.restore("/api/v3/ticker/price");
    runtime.block_on(scanner.scan());
    snapshot = rx.borrow();
    EXPECT_EQ(summaries(snapshot), fixture_day_lines);
    EXPECT_EQ(snapshot.progress, std::nullopt);
}

TEST_F(ScannerScan, AllTenFailingAfterAGoodScan) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());
    for (const auto& route : source_routes()) peers.reply(route.path, {.status = 500});
    clock.advance(std::chrono::seconds(61));
    runtime.block_on(scanner.scan());
    const ScanSnapshot snapshot = rx.borrow();
    ASSERT_EQ(snapshot.failed.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_TRUE(snapshot.failed[i].starts_with(std::string(source_routes()[i].label) +
                                                   ": HTTP status server error (500 Internal Server Error) for url (https://"))
            << snapshot.failed[i];
    }
    EXPECT_EQ(snapshot.updated, "08:01:01");
    std::vector<std::string> expected = fixture_day_lines;
    expected[2].replace(expected[2].find("in 2 d"), 6, "in 47 h");
    EXPECT_EQ(summaries(snapshot), expected);
}

TEST_F(ScannerScan, EventsAcrossScansAndFreshMarks) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());

    // Second scan: a new Gate pair, ZORA on Binance spot, MEXONLY on futures, NEWT's edge blocked (Gate withdrawals).
    std::string pairs = fixture("gate_pairs.json");
    pairs.insert(1, R"({"base":"FRESH","base_name":"Fresh","quote":"USDT","buy_start":)" +
                        std::to_string(fixture_now - day) + "},");
    peers.serve("/api/v4/spot/currency_pairs", pairs);
    std::string spot = fixture("binance_spot.json");
    spot.insert(1, R"({"symbol":"ZORAUSDT"},)");
    peers.serve("/api/v3/ticker/price", spot);
    std::string futures = fixture("binance_futures.json");
    futures.insert(1, R"({"symbol":"MEXONLYUSDT"},)");
    peers.serve("/fapi/v1/ticker/price", futures);
    std::string currencies = fixture("gate_currencies.json");
    currencies.replace(currencies.find("\"withdraw_disabled\":false"), 25, "\"withdraw_disabled\":true");
    peers.serve("/api/v4/spot/currencies", currencies);
    runtime.block_on(scanner.scan());

    ScanSnapshot snapshot = rx.borrow();
    EXPECT_EQ(event_texts(snapshot),
              (std::vector<std::string>{
                  "ZORA: now listed on Binance spot",
                  "FRESH (Fresh): new on Gate, listed 24 h ago, $0 vol, score -1",
                  "MEXONLY: now on Binance futures",
                  "NEWT: Gate \u2192 Bybit edge closed",
                  "First scan: 4 tokens listed on Gate or MEXC in the last 30 days are not on Binance spot",
                  "NEWT: buy on Gate, sell on Bybit: +266 bps net (+286 bps gross)"}));
    std::map<std::string, bool> fresh;
    for (const auto& listing : snapshot.listings) fresh[listing.base] = listing.fresh;
    EXPECT_EQ(fresh, (std::map<std::string, bool>{{"FRESH", true}, {"MEXONLY", false}, {"NEWT", false}, {"SOON", false}}));

    // A re-assessment writes no events and keeps the marks; so does a scan that changes nothing.
    scanner.rebuild(false);
    runtime.block_on(scanner.scan());
    const ScanSnapshot later = rx.borrow();
    EXPECT_EQ(later.events, snapshot.events);
    for (const auto& listing : later.listings) EXPECT_EQ(listing.fresh, fresh[listing.base]) << listing.base;

    // The edge opens again: one "buy on" line.
    peers.restore("/api/v4/spot/currencies");
    runtime.block_on(scanner.scan());
    EXPECT_EQ(event_texts(rx.borrow())[0], "NEWT: buy on Gate, sell on Bybit: +266 bps net (+286 bps gross)");
    EXPECT_EQ(rx.borrow().events.size(), snapshot.events.size() + 1);

    // A base that leaves the list and comes back is neither announced again nor fresh again.
    const std::size_t events_before = rx.borrow().events.size();
    peers.restore("/api/v4/spot/currency_pairs");
    runtime.block_on(scanner.scan());
    peers.serve("/api/v4/spot/currency_pairs", pairs);
    runtime.block_on(scanner.scan());
    EXPECT_EQ(rx.borrow().events.size(), events_before);
    bool back = false;
    for (const auto& listing : rx.borrow().listings) {
        if (listing.base != "FRESH") continue;
        back = true;
        EXPECT_FALSE(listing.fresh);
    }
    EXPECT_TRUE(back);
}

TEST_F(ScannerScan, TheEventLogKeepsTheNewest200) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());
    // 250 new Gate pairs in one scan: 250 "new on" lines.
    std::string pairs = "[";
    for (int i = 0; i < 250; ++i) {
        pairs += R"({"base":"N)" + std::to_string(i) + R"(","base_name":"n","quote":"USDT","buy_start":)" +
                 std::to_string(fixture_now - 3 * day) + "},";
    }
    pairs.back() = ']';
    peers.serve("/api/v4/spot/currency_pairs", pairs);
    runtime.block_on(scanner.scan());
    const ScanSnapshot snapshot = rx.borrow();
    ASSERT_EQ(snapshot.events.size(), max_events);
    EXPECT_TRUE(snapshot.events.front().text.starts_with("N249 (n): new on Gate"));
    EXPECT_TRUE(snapshot.events.back().text.starts_with("N50 (n): new on Gate"));
}

TEST_F(ScannerScan, DateCacheIsReadExtendedAndWrittenWhole) {
    const auto settings = options().settings_dir;
    save_dates(settings, {{"OLDMEXUSDT", std::nullopt}, {"GONEUSDT", 1}});
    peers.candles_for("MEXONLYUSDT", R"({"code":500,"msg":"busy"})");

    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    Scanner scanner(std::move(tx), options());
    runtime.block_on(scanner.scan());
    // OLDMEX was cached; NEWT was dated; MEXONLY failed and stays undated (and out of the listings).
    EXPECT_EQ(peers.candle_requests(), 2u);
    EXPECT_EQ(load_dates(settings),
              (ListingDates{{"OLDMEXUSDT", std::nullopt}, {"GONEUSDT", 1}, {"NEWTUSDT", 1'799'625'600}}));
    for (const auto& listing : rx.borrow().listings) EXPECT_NE(listing.base, "MEXONLY");

    // The failed one is asked again at the next scan.
    peers.candles_for("MEXONLYUSDT", fixture("mexc_klines_MEXONLYUSDT.json"));
    runtime.block_on(scanner.scan());
    EXPECT_EQ(peers.candle_requests(), 3u);
    EXPECT_EQ(load_dates(settings).at("MEXONLYUSDT"), 1'799'452'800);

    // Nothing left to date: no request and no rewrite.
    const auto stamp = base::files::stamp(dates_path(settings));
    runtime.block_on(scanner.scan());
    EXPECT_EQ(peers.candle_requests(), 3u);
    EXPECT_EQ(base::files::stamp(dates_path(settings)), stamp);
}

TEST_F(ScannerScan, TwoScannersShareTheCacheFile) {
    const auto settings = options().settings_dir;
    save_dates(settings, {{"GONEUSDT", 1}});
    auto [tx_a, rx_a] = base::async::make_watch(ScanSnapshot{});
    auto [tx_b, rx_b] = base::async::make_watch(ScanSnapshot{});
    Scanner a(std::move(tx_a), options());
    Scanner b(std::move(tx_b), options());
    peers.candle_delay(std::chrono::milliseconds(20));
    base::async::Runtime other{2, "scan-test-b"};
    std::thread second([&] { other.block_on(b.scan()); });
    runtime.block_on(a.scan());
    second.join();
    const ListingDates whole{{"GONEUSDT", 1}, {"NEWTUSDT", 1'799'625'600}, {"MEXONLYUSDT", 1'799'452'800},
                             {"OLDMEXUSDT", std::nullopt}};
    EXPECT_EQ(a.dates(), whole);
    EXPECT_EQ(b.dates(), whole);
    EXPECT_EQ(load_dates(settings), whole);
    EXPECT_EQ(summaries(rx_a.borrow()), summaries(rx_b.borrow()));
}

TEST_F(ScannerScan, CandleLookupsStayWithinTheirLimit) {
    // 30 undated MEXC symbols, each lookup held 150 ms by the server, the first ones until the limit's worth arrived.
    std::string info = R"({"timezone":"CST","symbols":[)";
    for (int i = 0; i < 30; ++i) {
        if (i) info += ',';
        info += R"({"symbol":"C)" + std::to_string(i) + R"(USDT","status":"1","baseAsset":"C)" + std::to_string(i) +
                R"(","quoteAsset":"USDT","isSpotTradingAllowed":true})";
        peers.candles_for("C" + std::to_string(i) + "USDT",
                          "[[" + std::to_string((fixture_now - (i + 1) * day) * 1000) + "]]");
    }
    info += "]}";
    peers.serve("/api/v3/exchangeInfo", info);
    peers.candle_delay(std::chrono::milliseconds(150));
    peers.hold_candles_until(date_lookups_in_flight);

    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    std::mutex seen_mutex;
    std::vector<std::optional<std::string>> progress_seen;
    peers.on_candle([&, watcher = rx] {
        std::lock_guard lock(seen_mutex);
        progress_seen.push_back(watcher.borrow().progress);
    });
    Scanner scanner(std::move(tx), options());
    const auto before = rx.version();
    runtime.block_on(scanner.scan());
    peers.on_candle(nullptr);

    EXPECT_EQ(peers.candle_requests(), 30u);
    EXPECT_EQ(peers.max_candles_in_flight(), date_lookups_in_flight);
    // Published: the scanning text, "25/30" once, and the rebuild.
    EXPECT_EQ(rx.version(), before + 3);
    ASSERT_EQ(progress_seen.size(), 30u);
    EXPECT_EQ(progress_seen.front(), std::string(progress_scanning));
    EXPECT_EQ(progress_seen.back(), "Finding MEXC listing dates: 25/30");
    EXPECT_EQ(scanner.dates().size(), 30u);
    EXPECT_EQ(rx.borrow().listings.size(), 4u + 29u);  // C29 is 30 days old: still in; none older
}

TEST_F(ScannerScan, TheTaskScansAtOnceReassessesAndEndsWithoutReceivers) {
    auto [tx, rx] = base::async::make_watch(ScanSnapshot{});
    ScannerOptions opts = options();
    opts.scan_interval = std::chrono::hours(1);
    opts.reassess_interval = std::chrono::milliseconds(50);
    std::promise<void> ended;
    std::thread task([&] {
        runtime.block_on(run(std::move(tx), opts));
        ended.set_value();
    });

    base::async::Runtime waiter{1, "scan-wait"};
    // The first scan starts at once and completes.
    while (!rx.borrow().updated) ASSERT_TRUE(waiter.block_on(rx.changed()));
    rx.mark_seen();
    const ScanSnapshot scanned = rx.borrow();
    EXPECT_EQ(summaries(scanned), fixture_day_lines);
    // Re-assessments follow, from the held lists: a new version with the same content and no new requests.
    clock.advance(std::chrono::hours(2));
    ASSERT_TRUE(waiter.block_on(rx.changed()));
    std::size_t requests = peers.server().received().size();
    while (rx.borrow().listings == scanned.listings) ASSERT_TRUE(waiter.block_on(rx.changed()));
    const ScanSnapshot reassessed = rx.borrow_and_mark();
    EXPECT_EQ(reassessed.listings[0].when, "4 d ago");
    EXPECT_EQ(reassessed.listings[2].when, "in 46 h");
    EXPECT_EQ(reassessed.events, scanned.events);
    EXPECT_EQ(reassessed.updated, scanned.updated);
    EXPECT_EQ(peers.server().received().size(), requests);

    // Without a receiver the task ends after its next re-assessment.
    { auto gone = std::move(rx); }
    auto done = ended.get_future();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the scanner task did not end";
        std::abort();
    }
    task.join();
}

}  // namespace
}  // namespace veltrano_core::scanner
