// Reading the exchanges' replies strictly and converting them into the scanner's lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "veltrano-core/src/scanner/dates.hpp"
#include "veltrano-core/src/scanner/json_cursor.hpp"
#include "veltrano-core/src/scanner/replies.hpp"
#include "veltrano-core/src/scanner/sources.hpp"

namespace veltrano_core::scanner {
namespace {

// Checks how exchange replies are decoded and turned into the scanner's lists: decode_reply<T>
// parses a body strictly into a reply type, and the to_* functions filter the records and key them
// by base symbol. error_of runs decode_reply and returns either "(decoded)" or the error text, so
// tests can compare exact messages down to line and column. Later tests cover malformed JSON, the
// one entry bound JsonCursor::max_entries, every truncation of the fixture files, Sources::read
// leaving its lists untouched when a reply fails late, the leveraged and stock exclusion rules,
// and reading a listing day from MEXC candles.
template <class T>
std::string error_of(std::string_view body) {
    auto result = decode_reply<T>(body);
    // A success gives a text that no error message has, so one string comparison tells success
    // from failure.
    if (result) return "(decoded)";
    return result.error().to_string();
}

TEST(ScannerReplies, BinanceListsGiveBaseSets) {
    // BTCUSDT and BTCFDUSD both map to BTC and the set holds it once; the null or missing price is
    // accepted, and ETHBTC has no USD-like quote, so it adds nothing.
    auto spot = decode_reply<std::vector<BinancePrice>>(
        R"([{"symbol":"BTCUSDT","price":"1"},{"symbol":"BTCFDUSD","price":null},{"symbol":"ETHBTC"}])");
    ASSERT_TRUE(spot) << spot.error().to_string();
    EXPECT_EQ(to_binance_spot(*spot), (std::unordered_set<std::string>{"BTC"}));

    // The futures set strips the 1000 prefix, so 1000PEPEUSDT and PEPEUSDC both give PEPE.
    auto futures = decode_reply<std::vector<BinancePrice>>(R"([{"symbol":"1000PEPEUSDT"},{"symbol":"PEPEUSDC"}])");
    ASSERT_TRUE(futures);
    EXPECT_EQ(to_binance_futures(*futures), (std::unordered_set<std::string>{"PEPE"}));

    // An error object instead of the list fails the source.
    EXPECT_EQ(error_of<std::vector<BinancePrice>>(R"({"code":-1003,"msg":"Too many requests"})"),
              "error decoding response body: invalid type: map, expected a sequence at line 1 column 1");
}

TEST(ScannerReplies, BaseSymbolRules) {
    struct Case {
        const char* symbol;
        std::optional<std::string_view> spot, futures;
    };
    // Only upper-case symbols ending in USDT, FDUSD or USDC have a base, and a bare quote has
    // none. Spot keeps the multiplier prefix, while futures strips the longest known prefix that
    // matches: 1000000MOG loses 1000000, but 100000X loses only 10000 and keeps 0X, 1INCH keeps
    // its 1, and 1000USDT leaves an empty base.
    const Case cases[] = {
        {"BTCUSDT", "BTC", "BTC"},          {"ETHFDUSD", "ETH", "ETH"},     {"USDCUSDT", "USDC", "USDC"},
        {"BTCEUR", {}, {}},                 {"BNBBTC", {}, {}},             {"USDT", {}, {}},
        {"btcusdt", {}, {}},                {"FDUSD", {}, {}},              {"BTCBUSD", {}, {}},
        {"1000PEPEUSDT", "1000PEPE", "PEPE"}, {"1000000MOGUSDT", "1000000MOG", "MOG"},
        {"10000SATSUSDT", "10000SATS", "SATS"}, {"1MBABYDOGEUSDT", "1MBABYDOGE", "BABYDOGE"},
        {"1000XUSDC", "1000X", "X"},        {"100000XUSDT", "100000X", "0X"}, {"1INCHUSDT", "1INCH", "1INCH"},
        {"1000USDT", "1000", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(binance_base(c.symbol), c.spot) << c.symbol;
        EXPECT_EQ(futures_base(c.symbol), c.futures) << c.symbol;
    }
}

TEST(ScannerReplies, NumberTexts) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The whole text must be one finite number: spaces, inf, NaN, hex and overflow are refused,
    // while underflow gives 0 and a leading + or . is accepted.
    const Case cases[] = {{"12.5", 12.5}, {"-3", -3.0},  {"1e3", 1000.0}, {"+2", 2.0},   {"", {}},
                          {" 1", {}},     {"1 ", {}},    {"abc", {}},     {"inf", {}},   {"NaN", {}},
                          {"infinity", {}}, {"1e400", {}}, {"0x10", {}},  {"1e-400", 0.0}, {".5", 0.5}};
    for (const auto& c : cases) EXPECT_EQ(num(std::string_view(c.text)), c.value) << c.text;
    EXPECT_EQ(num(std::optional<std::string>{}), std::nullopt);
}

TEST(ScannerReplies, AlphaTokens) {
    // Symbols are upper-cased with full Unicode rules (ß becomes SS, é becomes É), and a later
    // token whose key collides replaces the earlier one, so "abc" gives way to "ABC" and three of
    // the four tokens remain.
    auto list = decode_reply<AlphaList>(
        R"({"code":"000000","data":[{"symbol":"abc","name":"First","marketCap":"5","holders":null,"price":"1"},
            {"symbol":"ABC","name":"Second"},{"symbol":"stra\u00dfe","name":"Street"},{"symbol":"\u00e9t\u00e9","name":"E"}]})");
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(list->data[0].market_cap, "5");
    EXPECT_EQ(list->data[0].holders, std::nullopt);
    const auto alpha = to_alpha(*list);
    ASSERT_EQ(alpha.size(), 3u);
    EXPECT_EQ(alpha.at("ABC").name, "Second");
    EXPECT_EQ(alpha.at("STRASSE").name, "Street");
    EXPECT_EQ(alpha.at("\u00c9T\u00c9").name, "E");

    // One wrongly typed field refuses the whole reply, and data must be present and not null.
    EXPECT_EQ(error_of<AlphaList>(R"({"data":[{"symbol":"A","name":"B","holders":12}]})"),
              "error decoding response body: invalid type: integer `12`, expected a string at line 1 column 45");
    EXPECT_EQ(error_of<AlphaList>(R"({"code":"0"})"),
              "error decoding response body: missing field `data` at line 1 column 13");
    EXPECT_EQ(error_of<AlphaList>(R"({"data":null})"),
              "error decoding response body: invalid type: null, expected a sequence at line 1 column 9");
}

TEST(ScannerReplies, GateLists) {
    // Only the exact quote USDT is kept, so PEPE_usdt and PEPE_BTC are dropped. Pairs keep their
    // order and are not merged by id, so both PEPE_USDT entries stay, including the negative
    // buy_start.
    auto pairs = decode_reply<std::vector<GatePair>>(R"([
        {"id":"PEPE_USDT","base":"PEPE","base_name":"Pepe","quote":"USDT","buy_start":1700000000,"trade_status":"tradable"},
        {"id":"PEPE_usdt","base":"PEPE","base_name":"Pepe","quote":"usdt","buy_start":1},
        {"id":"PEPE_BTC","base":"PEPE","base_name":"Pepe","quote":"BTC","buy_start":1},
        {"id":"PEPE_USDT","base":"PEPE","base_name":"Pepe","quote":"USDT","buy_start":-5}])");
    ASSERT_TRUE(pairs) << pairs.error().to_string();
    const auto kept = to_gate_pairs(*pairs);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].buy_start, 1'700'000'000);
    EXPECT_EQ(kept[1].buy_start, -5);

    // buy_start must be an integer: 1.0 and "1" are both refused, as are a missing base_name, a
    // repeated key and an element that is not an object.
    EXPECT_EQ(error_of<std::vector<GatePair>>(R"([{"base":"A","quote":"USDT","buy_start":1}])"),
              "error decoding response body: missing field `base_name` at line 1 column 43");
    EXPECT_EQ(error_of<std::vector<GatePair>>(R"([{"base":"A","base_name":"A","quote":"USDT","buy_start":1.0}])"),
              "error decoding response body: invalid type: floating point `1.0`, expected i64 at line 1 column 57");
    EXPECT_EQ(error_of<std::vector<GatePair>>(R"([{"base":"A","base_name":"A","quote":"USDT","buy_start":"1"}])"),
              "error decoding response body: invalid type: string \"1\", expected i64 at line 1 column 57");
    EXPECT_EQ(error_of<std::vector<GatePair>>("[\n {\"base\":\"A\",\"base\":\"B\"}]"),
              "error decoding response body: duplicate field `base` at line 2 column 14");
    EXPECT_EQ(error_of<std::vector<GatePair>>(R"(["PEPE"])"),
              "error decoding response body: invalid type: string \"PEPE\", expected struct GatePair at line 1 column 2");

    // Tickers are keyed by the base in front of _USDT, and PEPE_BTC is dropped; NOPE has no fields
    // and reads as an empty Ticker.
    auto tickers = decode_reply<std::vector<GateTicker>>(R"([
        {"currency_pair":"PEPE_USDT","quote_volume":"950.5","change_percentage":"-3.2","highest_bid":null,"lowest_ask":null},
        {"currency_pair":"PEPE_BTC","quote_volume":"1"},
        {"currency_pair":"NOPE_USDT"}])");
    ASSERT_TRUE(tickers) << tickers.error().to_string();
    const auto map = to_gate_tickers(*tickers);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("PEPE"), (Ticker{950.5, -3.2, std::nullopt, std::nullopt}));
    EXPECT_EQ(map.at("NOPE"), Ticker{});

    // Omitted category and flags give default facts, while ST carries a stock category, a market
    // cap parsed from its text and both disabled flags; a null category is refused.
    auto currencies = decode_reply<std::vector<GateCurrency>>(
        R"([{"currency":"PEPE"},{"currency":"ST","category":["stock"],"deposit_disabled":true,"withdraw_disabled":true,"market_cap":"1e6"}])");
    ASSERT_TRUE(currencies) << currencies.error().to_string();
    const auto by_code = to_gate_currencies(*currencies);
    EXPECT_EQ(by_code.at("PEPE"), GateCurrencyFacts{});
    EXPECT_EQ(by_code.at("ST"), (GateCurrencyFacts{true, 1e6, true, true}));
    EXPECT_EQ(error_of<std::vector<GateCurrency>>(R"([{"currency":"A","category":null}])"),
              "error decoding response body: invalid type: null, expected a sequence at line 1 column 29");
}

TEST(ScannerReplies, MexcSymbolsAndTickers) {
    // AUSDT's unknown nested filters are skipped, and only status "1" with quote USDT and spot
    // trading allowed stays: B lacks the flag, C is quoted in USDC and D has status 2.
    auto info = decode_reply<MexcInfo>(R"({"timezone":"CST","symbols":[
        {"symbol":"AUSDT","status":"1","baseAsset":"A","quoteAsset":"USDT","isSpotTradingAllowed":true,"filters":[{"x":[1,2,{"y":null}]}]},
        {"symbol":"BUSDT","status":"1","baseAsset":"B","quoteAsset":"USDT"},
        {"symbol":"CUSDC","status":"1","baseAsset":"C","quoteAsset":"USDC","isSpotTradingAllowed":true},
        {"symbol":"DUSDT","status":"2","baseAsset":"D","quoteAsset":"USDT","isSpotTradingAllowed":true},
        {"symbol":"EUSDT","status":"1","baseAsset":"E","quoteAsset":"USDT","isSpotTradingAllowed":true,"fullName":null,"conceptPlates":null},
        {"symbol":"FUSDT","status":"1","baseAsset":"F","quoteAsset":"USDT","isSpotTradingAllowed":true,"fullName":"Fund","conceptPlates":["Tokenized Stocks"]}]})");
    ASSERT_TRUE(info) << info.error().to_string();
    // Kept with what the assessment and the dating read, the exclusion decided once.
    const auto symbols = to_mexc_symbols(*info);
    // A null fullName gives an empty name, and only F's "Tokenized Stocks" plate sets the
    // exclusion flag.
    EXPECT_EQ(symbols, (std::vector<MexcListing>{{"AUSDT", "A", "", false},
                                                 {"EUSDT", "E", "", false},
                                                 {"FUSDT", "F", "Fund", true}}));
    EXPECT_EQ(error_of<MexcInfo>(R"({"symbols":[{"symbol":"A","status":"1","quoteAsset":"USDT"}]})"),
              "error decoding response body: missing field `baseAsset` at line 1 column 60");
    EXPECT_EQ(error_of<MexcInfo>(R"({"symbols":[{"symbol":"A","status":"1","baseAsset":"A","quoteAsset":"USDT","isSpotTradingAllowed":null}]})"),
              "error decoding response body: invalid type: null, expected a boolean at line 1 column 99");

    // Keys come from stripping an upper-case USDT suffix, so AUSDC and Ausdt are dropped and
    // "USDT" gives the empty key. An empty quoteVolume reads as absent, the fraction 0.05 becomes
    // 5.0 percent, and of the two BUSDT records the later one wins, which leaves 3 keys.
    auto tickers = decode_reply<std::vector<MexcTicker>>(R"([
        {"symbol":"AUSDT","quoteVolume":"","priceChangePercent":"0.05","bidPrice":"1","askPrice":"2"},
        {"symbol":"AUSDC","quoteVolume":"5"},{"symbol":"Ausdt"},{"symbol":"USDT"},
        {"symbol":"BUSDT","quoteVolume":"7"},{"symbol":"BUSDT","quoteVolume":"8"}])");
    ASSERT_TRUE(tickers) << tickers.error().to_string();
    const auto map = to_mexc_tickers(*tickers);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("A"), (Ticker{std::nullopt, 5.0, 1.0, 2.0}));
    EXPECT_EQ(map.at("B").volume, 8.0);
    EXPECT_TRUE(map.contains(""));
    EXPECT_EQ(error_of<std::vector<MexcTicker>>(R"([{"symbol":"A","quoteVolume":12}])"),
              "error decoding response body: invalid type: integer `12`, expected a string at line 1 column 30");
}

TEST(ScannerReplies, BybitAndOkxTickersAndErrorEnvelopes) {
    // price24hPcnt is a fraction turned into percent (-0.5 gives -50), an empty bid reads as
    // absent, and XBTC is dropped.
    auto bybit = decode_reply<BybitResp>(R"({"retCode":0,"retMsg":"OK","result":{"category":"spot","list":[
        {"symbol":"XUSDT","turnover24h":"100","price24hPcnt":"-0.5","bid1Price":"","ask1Price":"0.5"},
        {"symbol":"XBTC","turnover24h":"1"}]},"time":1})");
    ASSERT_TRUE(bybit) << bybit.error().to_string();
    const auto bybit_map = to_bybit_tickers(*bybit);
    ASSERT_EQ(bybit_map.size(), 1u);
    EXPECT_EQ(bybit_map.at("X"), (Ticker{100.0, -50.0, std::nullopt, 0.5}));

    // A nonzero retCode is reported as an exchange error and takes precedence over the empty
    // result, while retCode 0 still needs the list.
    EXPECT_EQ(error_of<BybitResp>(R"({"retCode":10001,"retMsg":"params error","result":{}})"),
              "exchange error (retCode 10001): params error");
    EXPECT_EQ(error_of<BybitResp>(R"({"retCode":0,"result":{}})"),
              "error decoding response body: missing field `list` at line 1 column 25");

    // The change is (last - open24h) / open24h × 100, so A gives 100; a zero or missing open24h
    // gives no change, and the SWAP instrument is dropped.
    auto okx = decode_reply<OkxResp>(R"({"code":"0","msg":"","data":[
        {"instId":"A-USDT","last":"2","open24h":"1","volCcy24h":"5","bidPx":"1.9","askPx":"2.1"},
        {"instId":"B-USDT","last":"2","open24h":"0"},{"instId":"C-USDT","last":"2"},
        {"instId":"A-USDT-SWAP","last":"2","open24h":"1"}]})");
    ASSERT_TRUE(okx) << okx.error().to_string();
    const auto okx_map = to_okx_tickers(*okx);
    ASSERT_EQ(okx_map.size(), 3u);
    EXPECT_EQ(okx_map.at("A"), (Ticker{5.0, 100.0, 1.9, 2.1}));
    EXPECT_EQ(okx_map.at("B").change_pct, std::nullopt);
    EXPECT_EQ(okx_map.at("C").change_pct, std::nullopt);

    // Any code other than "0" becomes an exchange error, and prices must be strings.
    EXPECT_EQ(error_of<OkxResp>(R"({"code":"50011","msg":"Too Many Requests","data":[]})"),
              "exchange error (code 50011): Too Many Requests");
    EXPECT_EQ(error_of<OkxResp>(R"({"code":"0","data":[{"instId":"A-USDT","last":2}]})"),
              "error decoding response body: invalid type: integer `2`, expected a string at line 1 column 47");
}

TEST(ScannerReplies, MalformedJson) {
    struct Case {
        const char* body;
        const char* error;
    };
    // Each message ends with the position of the offending byte; a byte order mark, a leading
    // zero, a raw newline inside a string and a lone surrogate are all refused.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[{\"symbol\":\"A\"}", "EOF while parsing a list at line 1 column 16"},
        {"[{\"symbol\":\"A\\q\"}]", "invalid escape at line 1 column 14"},
        {"[{\"symbol\":\"\xff\"}]", "invalid unicode code point at line 1 column 13"},
        {"[{\"symbol\":\"a\nb\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        {"[{\"x\":01}]", "expected `,` or `}` at line 1 column 8"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"[{\"symbol\":\"\\ud800\"}]", "lone leading surrogate in hex escape at line 1 column 13"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<std::vector<BinancePrice>>(c.body), std::string("error decoding response body: ") + c.error)
            << c.body;

    // Nesting deeper than 128 levels is refused even where the value would be skipped.
    const std::string deep = "[{\"symbol\":\"A\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}]";
    EXPECT_NE(error_of<std::vector<BinancePrice>>(deep).find("recursion limit exceeded"), std::string::npos);
    // 100 levels, plus the list and the record around them, stay within the limit.
    const std::string fine = "[{\"symbol\":\"A\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}]";
    EXPECT_TRUE(decode_reply<std::vector<BinancePrice>>(fine));

    // Escapes decode before keys are matched, and surrogate pairs become one character.
    auto escaped = decode_reply<std::vector<BinancePrice>>(R"([{"sym\u0062ol":"\ud83d\ude00\/A"}])");
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)[0].symbol, "\xF0\x9F\x98\x80/A");
}

// What one reply may build is bounded: its lists may hold `JsonCursor::max_entries` entries in all, records and the
// texts of nested text lists alike, however few bytes each entry takes. One entry more refuses the whole reply at
// that entry.
TEST(ScannerReplies, RepliesPastTheEntryBoundAreRefused) {
    // One reply shape that is rebuilt with a chosen number of repeated entries between its opening
    // and closing text.
    struct Case {
        const char* what;
        std::string_view open, entry, close;
        // Counts as 1 where the repeated texts sit inside a record that itself takes one entry of
        // the bound.
        std::size_t entries_besides = 0;  // entries the text holds outside the repeated ones
        std::string (*error)(std::string_view);  // "(decoded)" when it reads
    };
    const Case cases[] = {
        {"Binance prices", "[", R"({"symbol":""})", "]", 0,
         error_of<std::vector<BinancePrice>>},
        {"Alpha tokens", R"({"data":[)", R"({"symbol":"","name":""})", "]}", 0,
         error_of<AlphaList>},
        {"Gate pairs", "[", R"({"base":"","base_name":"","quote":"","buy_start":0})", "]", 0,
         error_of<std::vector<GatePair>>},
        {"Gate tickers", "[", R"({"currency_pair":""})", "]", 0,
         error_of<std::vector<GateTicker>>},
        {"Gate currencies", "[", R"({"currency":""})", "]", 0,
         error_of<std::vector<GateCurrency>>},
        {"Gate categories", R"([{"currency":"","category":[)", R"("")", "]}]", 1,
         error_of<std::vector<GateCurrency>>},
        {"MEXC symbols", R"({"symbols":[)", R"({"symbol":"","status":"","baseAsset":"","quoteAsset":""})", "]}", 0,
         error_of<MexcInfo>},
        {"MEXC plates", R"({"symbols":[{"symbol":"","status":"","baseAsset":"","quoteAsset":"","conceptPlates":[)",
         R"("")", "]}]}", 1, error_of<MexcInfo>},
        {"MEXC tickers", "[", R"({"symbol":""})", "]", 0,
         error_of<std::vector<MexcTicker>>},
        {"Bybit", R"({"result":{"list":[)", R"({"symbol":""})", "]}}", 0,
         error_of<BybitResp>},
        {"OKX", R"({"data":[)", R"({"instId":""})", "]}", 0,
         error_of<OkxResp>},
    };
    // Joins count copies of the entry with commas, between the case's opening and closing text.
    const auto text = [](const Case& c, std::size_t count) {
        std::string out(c.open);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out += ',';
            out += c.entry;
        }
        return out.append(c.close);
    };
    for (const auto& c : cases) {
        // The largest count that still decodes, 50000 less the entries outside the repeat.
        const std::size_t fits = JsonCursor::max_entries - c.entries_besides;
        EXPECT_EQ(c.error(text(c, fits)), "(decoded)") << c.what;
        // The refusal names the bound and points at the first entry past it.
        const std::size_t column = c.open.size() + fits * (c.entry.size() + 1) + 1;
        EXPECT_EQ(c.error(text(c, fits + 1)),
                  "error decoding response body: more than 50000 list entries at line 1 column " +
                      std::to_string(column))
            << c.what;
    }
}

// Every cut-off version of every fixture is refused with an error (and, under the sanitizers, read safely).
TEST(ScannerReplies, TruncatedRepliesAreRefused) {
    // The full fixture must decode, and every prefix shorter than its last non-blank byte must
    // fail; the cut at 0 tests the empty body, and ASSERT_GT stops on an empty or missing fixture.
    const auto check = [](const char* file, auto decode) {
        std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tests/fixtures/scanner/" + file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = text.find_last_not_of(" \n") + 1;
        ASSERT_GT(end, 1u) << file;
        EXPECT_TRUE(decode(std::string_view(text))) << file;
        for (std::size_t length = 0; length < end; ++length)
            EXPECT_FALSE(decode(std::string_view(text).substr(0, length))) << file << " cut at " << length;
    };
    check("binance_spot.json", decode_reply<std::vector<BinancePrice>>);
    check("binance_alpha.json", decode_reply<AlphaList>);
    check("gate_pairs.json", decode_reply<std::vector<GatePair>>);
    check("gate_tickers.json", decode_reply<std::vector<GateTicker>>);
    check("gate_currencies.json", decode_reply<std::vector<GateCurrency>>);
    check("mexc_exchange_info.json", decode_reply<MexcInfo>);
    check("mexc_tickers.json", decode_reply<std::vector<MexcTicker>>);
    check("bybit_tickers.json", decode_reply<BybitResp>);
    check("okx_tickers.json", decode_reply<OkxResp>);
    // Candle replies are checked only for decoding here, not for their dating.
    check("mexc_klines_MEXONLYUSDT.json", decode_reply<CandleReply>);
}

std::string fixture_text(const std::string& name) {
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tests/fixtures/scanner/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gate pairs are compared in order on base, base_name, quote and buy_start, and the four-iterator
// std::equal also requires equal lengths; every other list uses its own ==.
bool same_lists(const Sources& a, const Sources& b) {
    const auto pair_fields = [](const GatePair& p) { return std::tie(p.base, p.base_name, p.quote, p.buy_start); };
    const auto same_pairs = std::equal(a.gate_pairs.begin(), a.gate_pairs.end(), b.gate_pairs.begin(),
                                       b.gate_pairs.end(), [&](const GatePair& x, const GatePair& y) {
                                           return pair_fields(x) == pair_fields(y);
                                       });
    return same_pairs && a.mexc_symbols == b.mexc_symbols &&
           a.binance_spot == b.binance_spot && a.binance_futures == b.binance_futures && a.alpha == b.alpha &&
           a.gate_tickers == b.gate_tickers && a.gate_currencies == b.gate_currencies &&
           a.mexc_tickers == b.mexc_tickers && a.bybit_tickers == b.bybit_tickers && a.okx_tickers == b.okx_tickers;
}

// A scan reads each reply entry by entry into a new version of its list, which takes the list's place only once the
// whole reply has read: a reply that fails after its entries (trailing text, or Bybit's or OKX's refusal given after
// the data) leaves every list as it was, and says why as the whole reply's reader does.
TEST(ScannerReplies, AReplyThatFailsAfterItsEntriesLeavesTheListAsItWas) {
    struct Case {
        Sources::List list;
        const char* fixture;
        const char* late_failure;  // a reply with an entry of its own, refused after it
        std::string error;         // its start
    };
    // Only the start is compared, because the column differs from reply to reply.
    const std::string trailing = "error decoding response body: trailing characters at line 1 column ";
    const Case cases[] = {
        {Sources::List::binance_spot, "binance_spot.json", R"([{"symbol":"LATEUSDT"}] x)", trailing},
        {Sources::List::binance_futures, "binance_futures.json", R"([{"symbol":"LATEUSDT"}] x)", trailing},
        {Sources::List::alpha, "binance_alpha.json", R"({"data":[{"symbol":"late","name":"Late"}]} x)", trailing},
        {Sources::List::gate_pairs, "gate_pairs.json",
         R"([{"base":"LATE","base_name":"Late","quote":"USDT","buy_start":1}] x)", trailing},
        {Sources::List::gate_tickers, "gate_tickers.json", R"([{"currency_pair":"LATE_USDT"}] x)", trailing},
        {Sources::List::gate_currencies, "gate_currencies.json", R"([{"currency":"LATE"}] x)", trailing},
        {Sources::List::mexc_symbols, "mexc_exchange_info.json",
         R"({"symbols":[{"symbol":"LATEUSDT","status":"1","baseAsset":"LATE","quoteAsset":"USDT",)"
         R"("isSpotTradingAllowed":true}]} x)",
         trailing},
        {Sources::List::mexc_tickers, "mexc_tickers.json", R"([{"symbol":"LATEUSDT"}] x)", trailing},
        {Sources::List::bybit, "bybit_tickers.json",
         R"({"result":{"list":[{"symbol":"LATEUSDT"}]},"retCode":10006,"retMsg":"Too many visits!"})",
         "exchange error (retCode 10006): Too many visits!"},
        {Sources::List::okx, "okx_tickers.json",
         R"({"data":[{"instId":"LATE-USDT"}],"code":"50011","msg":"Too Many Requests"})",
         "exchange error (code 50011): Too Many Requests"},
    };
    // Every list is first filled from its fixture and then snapshotted, so any list a late failure
    // touched would differ from the snapshot.
    Sources sources;
    for (const auto& c : cases) ASSERT_TRUE(sources.read(c.list, fixture_text(c.fixture))) << c.fixture;
    const Sources before = sources;
    // Each case must fail, give its expected reason and leave every list, not just its own, as the
    // snapshot has it.
    for (const auto& c : cases) {
        const base::Status read = sources.read(c.list, c.late_failure);
        ASSERT_FALSE(read) << c.late_failure;
        EXPECT_TRUE(read.error().to_string().starts_with(c.error)) << c.fixture << ": " << read.error().to_string();
        EXPECT_TRUE(same_lists(sources, before)) << c.fixture;
    }
}

TEST(ScannerReplies, SymbolRules) {
    struct Case {
        const char* base;
        const char* name;
        bool leveraged;
    };
    // A base ending in a digit and an upper-case L or S counts as leveraged when the name is empty
    // or says long or short, as "Long" and "SHORTY" do. Lower-case l, no digit (XRPS) or a plain
    // name such as "Abc Token" do not count, and 3L alone does.
    const Case cases[] = {{"BTC3L", "BTC 3x Long", true}, {"ETH5S", "", true},       {"ABC3S", "Abc Token", false},
                          {"XRPS", "XRP Short", false},   {"3L", "", true},          {"L", "", false},
                          {"BTC3L", "SHORTY", true},      {"BTC3l", "", false},      {"\xC3\xA9S", "", false}};
    for (const auto& c : cases) EXPECT_EQ(is_leveraged(c.base, c.name), c.leveraged) << c.base << " " << c.name;

    // Neither an unknown currency nor an empty category excludes a pair, but "xstock" does, and so
    // does a leveraged base whose name reads as leveraged; "Bitcoin triple" does not.
    GateCurrencies currencies;
    EXPECT_FALSE(gate_excluded(GatePair{"PEPE", "Pepe", "USDT", 1}, currencies));
    currencies = to_gate_currencies({GateCurrency{"PEPE", {}, std::nullopt, false, false}});
    EXPECT_FALSE(gate_excluded(GatePair{"PEPE", "Pepe", "USDT", 1}, currencies));
    currencies = to_gate_currencies({GateCurrency{"PEPE", {"xstock"}, std::nullopt, false, false}});
    EXPECT_TRUE(gate_excluded(GatePair{"PEPE", "Pepe", "USDT", 1}, currencies));
    EXPECT_TRUE(gate_excluded(GatePair{"BTC3L", "BTC 3x Long", "USDT", 1}, {}));
    EXPECT_FALSE(gate_excluded(GatePair{"BTC3L", "Bitcoin triple", "USDT", 1}, {}));

    // With no name, the base alone decides the leveraged test; the plate must match "Tokenized
    // Stocks" exactly, case included.
    MexcSymbol symbol{"X3LUSDT", "1", "X3L", "USDT", std::nullopt, true, std::nullopt};
    EXPECT_TRUE(mexc_excluded(symbol));  // no name: leveraged
    symbol.base_asset = "AAPL";
    symbol.concept_plates = std::vector<std::string>{"Tokenized Stocks"};
    EXPECT_TRUE(mexc_excluded(symbol));
    symbol.concept_plates = std::vector<std::string>{"Tokenized stocks"};
    EXPECT_FALSE(mexc_excluded(symbol));
}

TEST(ScannerReplies, CandleReplies) {
    // Builds count candles where only the first one has the given open time, so the tests vary the
    // time and the count.
    const auto candles = [](int count, std::string first) {
        std::string body = "[";
        for (int i = 0; i < count; ++i) {
            if (i) body += ',';
            body += i == 0 ? "[" + first + ",\"1\",\"2\"]" : "[1,\"1\"]";
        }
        return body + "]";
    };
    // Maps a failed read to nullopt, a ListedAt to its seconds, and any other day to -1.
    const auto seconds = [](const base::Result<ListingDay>& day) -> std::optional<std::int64_t> {
        if (!day) return std::nullopt;
        if (const auto* at = std::get_if<ListedAt>(&*day)) return at->unix_seconds;
        return -1;  // long ago
    };
    // The open time is in milliseconds and is cut to seconds; 59 candles give a date, while 60
    // count as listed long ago.
    EXPECT_EQ(seconds(listing_day_from_candles(candles(59, "1700000000999"))), 1'700'000'000);
    EXPECT_EQ(seconds(listing_day_from_candles(candles(60, "1700000000999"))), -1);
    EXPECT_EQ(seconds(listing_day_from_candles(candles(1, "-1999"))), -1);  // toward zero: -1 s
    // Fractional, quoted or overflowing open times are refused, and so are an empty list, an empty
    // candle, a candle that is not a list and an error object.
    EXPECT_FALSE(listing_day_from_candles(candles(5, "1700000000000.5")));
    EXPECT_FALSE(listing_day_from_candles(candles(5, "\"1700000000000\"")));
    EXPECT_FALSE(listing_day_from_candles(candles(5, "99999999999999999999")));
    EXPECT_FALSE(listing_day_from_candles("[]"));
    EXPECT_FALSE(listing_day_from_candles("[[]]"));
    EXPECT_FALSE(listing_day_from_candles("[[1],2]"));
    EXPECT_FALSE(listing_day_from_candles(R"({"code":-1121,"msg":"Invalid symbol."})"));
}

}  // namespace
}  // namespace veltrano_core::scanner
