// The five adapters against each venue's real message shapes: the exact texts they send, the ticks they read, and
// everything else (acknowledgements, other channels, malformed or hostile input) yielding nothing.

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/numbers.hpp"
#include "veltrano-core/src/feeds/binance.hpp"
#include "veltrano-core/src/feeds/bybit.hpp"
#include "veltrano-core/src/feeds/gate.hpp"
#include "veltrano-core/src/feeds/mexc.hpp"
#include "veltrano-core/src/feeds/okx.hpp"

namespace feeds = veltrano_core::feeds;
using feeds::FeedTick;

namespace veltrano_core::feeds {
// Google Test uses this to print FeedTick values in failure messages. It sits in the feeds
// namespace so that argument-dependent lookup finds it, and it prints a missing time as "none".
void PrintTo(const FeedTick& tick, std::ostream* out) {
    *out << "{" << tick.market << ", ts " << (tick.ts_ms ? std::to_string(*tick.ts_ms) : "none") << ", " << tick.bid
         << " / " << tick.ask << "}";
}
}  // namespace veltrano_core::feeds

// Each adapter must satisfy the Feed concept; an adapter whose interface drifts stops the build
// here instead of failing a test at run time.
static_assert(feeds::Feed<feeds::binance::Binance>);
static_assert(feeds::Feed<feeds::bybit::Bybit>);
static_assert(feeds::Feed<feeds::gate::Gate>);
static_assert(feeds::Feed<feeds::okx::Okx>);
static_assert(feeds::Feed<feeds::mexc::Mexc>);

namespace {

// Copies the characters of a text into the byte vector that parse_binary takes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// MEXC pushes encoded by protobufjs (tests/peers/mexc_frames.mjs).
std::vector<std::uint8_t> mexc_frame(const std::string& name) {
    // The fixture file is read and parsed once per process, on the first call; the path is built
    // from the VELTRANO_SOURCE_DIR macro.
    static const nlohmann::json frames = [] {
        std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tests/peers/fixtures/mexc_frames.json");
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }();
    // at() throws for a fixture name that is not in the file, which fails the test at that point.
    const std::string hex = frames.at(name).get<std::string>();
    std::vector<std::uint8_t> out;
    // Each pair of hex digits becomes one byte; a trailing odd digit is ignored because the loop
    // needs i + 1 inside the text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

// --- the texts each adapter sends ---

TEST(AdapterTexts, MarketsAndSubscriptionsAreExactBytes) {
    // Binance's market is the symbol followed by USDT, in upper case.
    const feeds::binance::Binance binance;
    EXPECT_EQ(binance.market("SOL"), "SOLUSDT");
    const std::vector<std::string> one = {"SOLUSDT"};
    // One SUBSCRIBE message carries the streams of all markets, each lower-cased, so "1INCHUSDT"
    // becomes "1inchusdt@bookTicker".
    EXPECT_EQ(binance.subscribe_msgs(one),
              std::vector<std::string>{R"({"id":1,"method":"SUBSCRIBE","params":["solusdt@bookTicker"]})"});
    const std::vector<std::string> three = {"SOLUSDT", "ETHUSDT", "1INCHUSDT"};
    EXPECT_EQ(binance.subscribe_msgs(three),
              std::vector<std::string>{
                  R"({"id":1,"method":"SUBSCRIBE","params":["solusdt@bookTicker","ethusdt@bookTicker","1inchusdt@bookTicker"]})"});
    // Binance has no ping text of its own, so nullopt is expected.
    EXPECT_EQ(binance.ping_msg(), std::nullopt);

    const feeds::bybit::Bybit bybit;
    EXPECT_EQ(bybit.market("SOL"), "SOLUSDT");
    // Bybit sends one message per market, on the orderbook.1 topic, and keeps the market in upper
    // case.
    EXPECT_EQ(bybit.subscribe_msgs(three),
              (std::vector<std::string>{R"({"op":"subscribe","args":["orderbook.1.SOLUSDT"]})",
                                        R"({"op":"subscribe","args":["orderbook.1.ETHUSDT"]})",
                                        R"({"op":"subscribe","args":["orderbook.1.1INCHUSDT"]})"}));
    EXPECT_EQ(bybit.ping_msg(), R"({"op":"ping"})");

    const feeds::okx::Okx okx;
    // OKX joins base and quote with a dash, subscribes one market per message, and pings with the
    // bare text "ping", which is not JSON.
    EXPECT_EQ(okx.market("SOL"), "SOL-USDT");
    EXPECT_EQ(okx.subscribe_msg("SOL-USDT"), R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"SOL-USDT"}]})");
    EXPECT_EQ(okx.ping_msg(), "ping");

    const feeds::mexc::Mexc mexc;
    EXPECT_EQ(mexc.market("SOL"), "SOLUSDT");
    // The MEXC channel asks for the protobuf book ticker, which is why MEXC ticks arrive as binary
    // frames.
    EXPECT_EQ(mexc.subscribe_msg("SOLUSDT"),
              R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.bookTicker.v3.api.pb@10ms@SOLUSDT"]})");
    EXPECT_EQ(mexc.ping_msg(), R"({"method":"PING"})");
    // The size check pins the ping to exactly these 17 bytes, with no trailing newline or spaces.
    EXPECT_EQ(mexc.ping_msg()->size(), 17u);
}

// Gate stamps its texts with whole Unix seconds from the injected clock, not from the system
// clock.
TEST(AdapterTexts, GateStampsTheTruncatedUnixSeconds) {
    base::ManualClock clock;
    // The wall time ends in .900 s, so truncating gives 1736409765 where rounding would give
    // 1736409766.
    clock.set_wall(base::WallInstant{} + std::chrono::milliseconds(1'736'409'765'900));  // N.9 s
    feeds::gate::Gate gate;
    gate.clock = &clock;
    EXPECT_EQ(gate.market("SOL"), "SOL_USDT");
    EXPECT_EQ(gate.subscribe_msg("SOL_USDT"),
              R"({"time":1736409765,"channel":"spot.book_ticker","event":"subscribe","payload":["SOL_USDT"]})");
    EXPECT_EQ(gate.ping_msg(), R"({"time":1736409765,"channel":"spot.ping"})");
    // Each text reads the clock anew.
    clock.advance(std::chrono::seconds(20));
    // Twenty seconds later the same call gives 1736409785.
    EXPECT_EQ(gate.ping_msg(), R"({"time":1736409785,"channel":"spot.ping"})");
    // Before the epoch the time is written as 0.
    clock.set_wall(base::WallInstant{} - std::chrono::seconds(5));
    // A wall time before the epoch is written as 0, never as a negative number.
    EXPECT_EQ(gate.ping_msg(), R"({"time":0,"channel":"spot.ping"})");
}

TEST(AdapterTexts, SubscribableSymbols) {
    // One to fifteen ASCII letters or digits are accepted; the cases show the bounds at "A" and at
    // fifteen letters.
    for (const char* good : {"SOL", "1INCH", "A", "ABCDEFGHIJKLMNO"}) EXPECT_TRUE(feeds::subscribable_symbol(good)) << good;
    // Sixteen letters, an empty text, a space, a quote, a slash, a non-ASCII letter and a newline
    // are all refused.
    for (const char* bad : {"", "ABCDEFGHIJKLMNOP", "SO L", "SOL\"", "SOL/USDT", "ÄBC", "SOL\n"}) {
        EXPECT_FALSE(feeds::subscribable_symbol(bad)) << bad;
    }
}

// --- decimal texts ---

TEST(VenueDecimal, StandardConversionOverTheWholeText) {
    // venue_decimal reads the whole text the way the standard conversion does. Signs, exponents
    // and a point at either end are fine, overflow gives infinity and underflow gives 0. Any
    // surrounding space, hex form, comma, bare exponent, double sign, "nan(1)" or cut-off word
    // gives nothing.
    const std::map<std::string, std::optional<double>> cases = {
        {"85.10", 85.10}, {"1e2", 100.0}, {"1E-2", 0.01}, {"+3", 3.0}, {"-2.5", -2.5}, {".5", 0.5}, {"5.", 5.0},
        {"0", 0.0}, {"1e400", std::numeric_limits<double>::infinity()}, {"1e-400", 0.0},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x1p3", std::nullopt},
        {"1,5", std::nullopt}, {"1e", std::nullopt}, {"--1", std::nullopt}, {"+-1", std::nullopt},
        {"nan(1)", std::nullopt}, {"infinit", std::nullopt}, {"e5", std::nullopt}, {".", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(feeds::venue_decimal(text), expected) << '"' << text << '"';
    // Infinity and NaN texts are accepted at this level; the adapter tests show them refused later
    // as prices.
    EXPECT_TRUE(std::isinf(*feeds::venue_decimal("INFINITY")));
    EXPECT_TRUE(std::isinf(*feeds::venue_decimal("-inf")));
    // NaN never compares equal, so it is checked with isnan rather than through the table.
    EXPECT_TRUE(std::isnan(*feeds::venue_decimal("NaN")));
}

// Short plain decimals take a quicker road than the full conversion; the doubles must be the very same, bit for bit,
// on both sides of the 15-digit limit of that road, with signs, leading zeros and a point anywhere.
TEST(VenueDecimal, ShortDecimalsGiveExactlyTheFullConversion) {
    // Values are compared as bit patterns, so -0 and +0 count as different and the short road must
    // match the full conversion exactly.
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    const auto check = [&](const std::string& text) {
        const auto ours = feeds::venue_decimal(text);
        const auto full = base::parse_double(text);
        // An ASSERT inside the lambda returns only from the lambda; the test is marked failed and
        // the loop goes on with the next text.
        ASSERT_EQ(ours.has_value(), full.has_value()) << '"' << text << '"';
        if (ours) {
            ASSERT_EQ(bits(*ours), bits(*full)) << '"' << text << '"';
        }
    };
    // Fixed cases around the edges: 15 and 16 digits, 2^53 + 1, which no double holds and must
    // round the same on both sides, long runs of leading zeros, and a point at the start or end.
    for (const char* text : {"-0", "+0", "0.000000000000001", "999999999999999", "9007199254740993", "0.1", "85.10",
                             "0.3", "123456789012345.6", "1234567890.12345", "00000000000000012.5", "-.5", "5."}) {
        check(text);
    }
    // A fixed seed makes the 50,000 random texts the same on every run, so a failure can be
    // reproduced.
    std::mt19937_64 random(20261214);
    const auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + random() % 10));
        return text;
    };
    for (int i = 0; i < 50'000; ++i) {
        // Each random text gets no sign, "-" or "+", then 0 to 10 integer digits.
        std::string text = std::array<const char*, 3>{"", "-", "+"}[random() % 3];
        text += digits(static_cast<int>(random() % 11));
        // Three texts in four also get a point and 0 to 10 fraction digits. This produces empty,
        // "." and "-." texts too, which both sides must refuse alike.
        if (random() % 4 != 0) text += '.' + digits(static_cast<int>(random() % 11));
        check(text);
    }
}

// --- Binance ---

TEST(BinanceParse, ReadsBookTickerAndIgnoresOtherMembers) {
    feeds::binance::Binance binance;
    const auto tick = binance.parse(
        R"({"u":400900217,"s":"SOLUSDT","b":"85.10","B":"31.21000000","a":"85.12","A":"40.66000000"})");
    ASSERT_TRUE(tick);
    // A book ticker carries no time, so the tick has none.
    EXPECT_EQ(*tick, (FeedTick{"SOLUSDT", std::nullopt, 85.10, 85.12}));
    // White space around the value and inside it is fine; "s" is taken as received.
    EXPECT_EQ(binance.parse(" \n{ \"s\" : \"solusdt\" , \"b\":\"1e2\",\"a\":\"101\" }\t"),
              (FeedTick{"solusdt", std::nullopt, 100.0, 101.0}));
    // Escapes in keys and values are decoded before matching.
    EXPECT_EQ(binance.parse(R"({"\u0073":"SOL\u0055SDT","b":"1","a":"2"})"), (FeedTick{"SOLUSDT", std::nullopt, 1, 2}));
}

TEST(BinanceParse, EverythingElseYieldsNothing) {
    feeds::binance::Binance binance;
    const std::vector<std::string> frames = {
        R"({"result":null,"id":1})",                                        // subscription acknowledgement
        R"({"s":"SOLUSDT","b":"","a":"85.12"})",                            // empty decimal
        R"({"s":"SOLUSDT","b":85.10,"a":"85.12"})",                         // number instead of string
        R"({"s":"SOLUSDT","b":"85.10"})",                                   // no "a"
        R"({"s":"SOLUSDT","s":"ETHUSDT","b":"85.10","a":"85.12"})",         // "s" twice
        R"({"s":"SOLUSDT","b":"85.10","a":"85.12"} {})",                    // two values
        R"({"s":"SOLUSDT","b":"85.10","a":"85.12",})",                      // trailing comma
        R"({"s":"SOLUSDT","b":"85.10","a":"85.12","x":[1,}])",              // broken skipped member
        R"({"s":null,"b":"85.10","a":"85.12"})",                            // null required member
        R"({"s":"SOLUSDT","b":"0","a":"85.12"})",                           // zero price
        R"({"s":"SOLUSDT","b":"-1","a":"85.12"})",                          // negative price
        R"({"s":"SOLUSDT","b":"inf","a":"85.12"})",                         // infinite price
        R"({"s":"SOLUSDT","b":"nan","a":"85.12"})",                         // not a number
        R"({"s":"SOLUSDT","b":"85.10","a":"0x55"})",                        // hexadecimal
        R"({"s":"SOL)" "\xff" R"(USDT","b":"85.10","a":"85.12"})",          // invalid UTF-8
        R"({"s":"SOL\uD800USDT","b":"85.10","a":"85.12"})",                 // lone surrogate
        "{\"s\":\"SOL\tUSDT\",\"b\":\"85.10\",\"a\":\"85.12\"}",            // raw control character
        R"([{"s":"SOLUSDT","b":"85.10","a":"85.12"}])",                     // not an object
        "", "null", "not json", "{", R"({"s":"SOLUSDT","b":"85.10","a":"85.12")",
    };
    // Each frame in the list must yield nothing; the frame is printed when one does not.
    for (const auto& frame : frames) EXPECT_EQ(binance.parse(frame), std::nullopt) << frame;
    // Binary frames are never read by Binance, even when their bytes are a valid book ticker.
    EXPECT_EQ(binance.parse_binary(bytes_of(R"({"s":"SOLUSDT","b":"85.10","a":"85.12"})")), std::nullopt);
}

TEST(BinanceParse, NestingLimit) {
    feeds::binance::Binance binance;
    // The object takes one level and each '[' adds one, so nested(n) reaches exactly n levels.
    const auto nested = [](int depth) {
        return R"({"s":"SOLUSDT","b":"1","a":"2","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // 128 levels pass and 129 fail, which pins the nesting limit at 128.
    EXPECT_TRUE(binance.parse(nested(128)));  // the object itself is level 1
    EXPECT_FALSE(binance.parse(nested(129)));
    // A deep run of unmatched brackets must simply yield nothing.
    EXPECT_FALSE(binance.parse(std::string(100'000, '[')));
}

// --- Bybit ---

namespace {
// Builds a Bybit orderbook.1 message for SOLUSDT with a fixed ts. An empty side text leaves that
// side out, and `extra` is inserted after the data object, inside the outer object.
std::string bybit_msg(std::string_view type, std::string_view bids, std::string_view asks, std::string_view extra = "") {
    std::string text = R"({"topic":"orderbook.1.SOLUSDT","ts":1736409765052,"type":")" + std::string(type) +
                       R"(","data":{"s":"SOLUSDT")";
    if (!bids.empty()) text += R"(,"b":)" + std::string(bids);
    if (!asks.empty()) text += R"(,"a":)" + std::string(asks);
    text += R"(,"u":1,"seq":2})" + std::string(extra) + "}";
    return text;
}
}  // namespace

TEST(BybitParse, MergesSnapshotsAndChanges) {
    feeds::bybit::Bybit bybit;
    // A snapshot sets both sides of the stored book for the market.
    EXPECT_EQ(bybit.parse(bybit_msg("snapshot", R"([["85.10","2"]])", R"([["85.12","1"]])")),
              (FeedTick{"SOLUSDT", 1736409765052, 85.10, 85.12}));
    // A change with only a bid keeps the ask.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.05","3"]])", "")),
              (FeedTick{"SOLUSDT", 1736409765052, 85.05, 85.12}));
    // A bid size that is not a number leaves the bid as it was.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.00","x"]])", R"([["85.13","1"]])")),
              (FeedTick{"SOLUSDT", 1736409765052, 85.05, 85.13}));
    // Size 0 clears the bid: nothing until a bid price comes again.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.05","0"]])", "")), std::nullopt);
    // The ask of 85.14 is stored although nothing is returned, because the bid is still cleared.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", "", R"([["85.14","1"]])")), std::nullopt);
    // "-0" clears the bid just as "0" does.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.07","-0"]])", "")), std::nullopt);
    // Only the first level of a side counts. 85.08 becomes the bid and pairs with the stored 85.14
    // ask.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.08","1"],["85.00","9"]])", "")),
              (FeedTick{"SOLUSDT", 1736409765052, 85.08, 85.14}));
    // A snapshot with an empty bid side leaves the bid unknown, whatever was known before.
    EXPECT_EQ(bybit.parse(bybit_msg("snapshot", "[]", R"([["85.12","1"]])")), std::nullopt);
    // The book entry for the market remains, with its bid unset.
    EXPECT_FALSE(bybit.books.at("SOLUSDT").bid);
    // No "type" counts as a change.
    EXPECT_EQ(bybit.parse(R"({"topic":"orderbook.1.SOLUSDT","data":{"b":[["85.2","1"]]}})"),
              (FeedTick{"SOLUSDT", std::nullopt, 85.2, 85.12}));
}

// reset empties the books, so a later delta cannot borrow an ask from before the reset.
TEST(BybitParse, ResetForgetsTheBooks) {
    feeds::bybit::Bybit bybit;
    ASSERT_TRUE(bybit.parse(bybit_msg("snapshot", R"([["85.10","2"]])", R"([["85.12","1"]])")));
    bybit.reset();
    EXPECT_TRUE(bybit.books.empty());
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.05","3"]])", "")), std::nullopt);
}

TEST(BybitParse, UnreadableOrForeignMessagesTouchNothing) {
    feeds::bybit::Bybit bybit;
    // Acknowledgements, other depths, a wrong-case topic, missing or null data, malformed levels,
    // a ts that is not an int64 integer, repeated members and a numeric topic: none of these may
    // yield a tick.
    const std::vector<std::string> frames = {
        R"({"success":true,"ret_msg":"pong","conn_id":"abc","op":"ping"})",
        R"({"success":true,"ret_msg":"","conn_id":"abc","req_id":"","op":"subscribe"})",
        R"({"topic":"orderbook.50.SOLUSDT","type":"snapshot","data":{"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"OrderBook.1.SOLUSDT","type":"snapshot","data":{"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot"})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":null})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":{"b":[["1","1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":{"b":[["1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":{"b":[[1,"1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":{"b":null,"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","ts":"1","type":"snapshot","data":{"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","ts":1.5,"type":"snapshot","data":{"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","ts":9223372036854775808,"type":"snapshot","data":{"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","type":"delta","data":{"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":"orderbook.1.SOLUSDT","type":"snapshot","data":{"b":[["1","1"]],"b":[["1","1"]],"a":[["2","1"]]}})",
        R"({"topic":7,"data":{}})",
    };
    for (const auto& frame : frames) EXPECT_EQ(bybit.parse(frame), std::nullopt) << frame;
    // None of those frames may create a book entry; each is refused before the stored state is
    // touched.
    EXPECT_TRUE(bybit.books.empty());
    // A readable message reaching the book leaves an entry even when it yields nothing.
    EXPECT_EQ(bybit.parse(R"({"topic":"orderbook.1.","data":{"b":[["1","1"]]}})"), std::nullopt);
    EXPECT_EQ(bybit.books.count(""), 1u);
    // Null optional members count as absent; "ts" at the edge of the range is kept.
    EXPECT_EQ(bybit.parse(R"({"topic":"orderbook.1.X","ts":-9223372036854775808,"type":null,"data":{"b":[["1","1"]],"a":[["2","1"]]}})"),
              (FeedTick{"X", std::numeric_limits<std::int64_t>::min(), 1, 2}));
}

TEST(BybitParse, TopOfOneSide) {
    using feeds::bybit::LevelText;
    using Kind = feeds::bybit::Top::Kind;
    // top judges one side's first level: a missing level or an empty size tells nothing.
    EXPECT_EQ(feeds::bybit::top(std::nullopt).kind, Kind::no_information);
    EXPECT_EQ(feeds::bybit::top(LevelText{"85", ""}).kind, Kind::no_information);
    // The size is judged first: a zero size clears the side even when the price is junk.
    EXPECT_EQ(feeds::bybit::top(LevelText{"junk", "0"}).kind, Kind::cleared);
    // A junk price with a non-zero size tells nothing, so the stored side stays as it was.
    EXPECT_EQ(feeds::bybit::top(LevelText{"junk", "1"}).kind, Kind::no_information);
    // A NaN size is not zero, so it counts as a price.
    const auto nan_size = feeds::bybit::top(LevelText{"85", "nan"});
    EXPECT_EQ(nan_size.kind, Kind::price);
    EXPECT_EQ(nan_size.price, 85.0);
    // Every way of writing a zero size clears the side; the smallest non-zero one does not.
    for (const char* zero : {"-0", "+0", "0.000", ".0", "0.", "0000000000000000000", "0e5", "-0E-3", "1e-400"}) {
        EXPECT_EQ(feeds::bybit::top(LevelText{"85", zero}).kind, Kind::cleared) << zero;
    }
    // The smallest non-zero sizes and "inf" do not clear the side.
    for (const char* non_zero : {"0.000000000000001", "0.0000000000000001", "1e-300", "inf"}) {
        EXPECT_EQ(feeds::bybit::top(LevelText{"85", non_zero}).kind, Kind::price) << non_zero;
    }
    // Sizes that cannot be read at all tell nothing.
    for (const char* unreadable : {".", "-", "0x0", "0..0", "0 "}) {
        EXPECT_EQ(feeds::bybit::top(LevelText{"85", unreadable}).kind, Kind::no_information) << unreadable;
    }
}

TEST(BybitParse, NonPositivePriceInTheBookYieldsNoTick) {
    feeds::bybit::Bybit bybit;
    // A zero bid gives no tick, although it is taken into the book.
    EXPECT_EQ(bybit.parse(bybit_msg("snapshot", R"([["0","2"]])", R"([["85.12","1"]])")), std::nullopt);
    // The stored zero bid never pairs with a later ask into a quote.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", "", R"([["85.13","1"]])")), std::nullopt);
    // A positive bid replaces the zero one and pairs with the ask of 85.13 stored by the message
    // before.
    EXPECT_EQ(bybit.parse(bybit_msg("delta", R"([["85.01","1"]])", "")), (FeedTick{"SOLUSDT", 1736409765052, 85.01, 85.13}));
}

// --- Gate ---

TEST(GateParse, ReadsBookTickerUpdates) {
    feeds::gate::Gate gate;
    const std::string update =
        R"({"time":1736409765,"time_ms":1736409765052,"channel":"spot.book_ticker","event":"update",)"
        R"("result":{"t":1736409765050,"u":48733182,"s":"SOL_USDT","b":"85.10","B":"12.3","a":"85.12","A":"4.1"}})";
    // The tick's time is the outer time_ms (ending 052), not the result's "t" (ending 050).
    EXPECT_EQ(gate.parse(update), (FeedTick{"SOL_USDT", 1736409765052, 85.10, 85.12}));
    // With no time_ms, or with it null, the tick has no time.
    EXPECT_EQ(gate.parse(R"({"channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":"1","a":"2"}})"),
              (FeedTick{"SOL_USDT", std::nullopt, 1, 2}));
    EXPECT_EQ(gate.parse(R"({"time_ms":null,"channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":"1","a":"2"}})"),
              (FeedTick{"SOL_USDT", std::nullopt, 1, 2}));
}

TEST(GateParse, EverythingElseYieldsNothing) {
    feeds::gate::Gate gate;
    // The event must be "update", the channel spot.book_ticker, and the result an object with "s"
    // and string prices. A fractional or string time_ms drops the whole frame, where an absent or
    // null one only leaves the time out.
    const std::vector<std::string> frames = {
        R"({"time":1736409765,"time_ms":1736409765001,"channel":"spot.book_ticker","event":"subscribe","result":{"status":"success"}})",
        R"({"time":1736409765,"time_ms":1736409765001,"channel":"spot.pong","event":"","result":null})",
        R"({"channel":"spot.book_ticker","event":"subscribe","result":{"s":"SOL_USDT","b":"1","a":"2"}})",
        R"({"channel":"spot.tickers","event":"update","result":{"s":"SOL_USDT","b":"1","a":"2"}})",
        R"({"channel":"spot.book_ticker","result":{"s":"SOL_USDT","b":"1","a":"2"}})",
        R"({"channel":"spot.book_ticker","event":"update","result":{"b":"1","a":"2"}})",
        R"({"channel":"spot.book_ticker","event":"update","result":null})",
        R"({"channel":"spot.book_ticker","event":"update"})",
        R"({"channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":1,"a":"2"}})",
        R"({"time_ms":1.5,"channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":"1","a":"2"}})",
        R"({"time_ms":"1","channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":"1","a":"2"}})",
        R"({"channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":"1","a":"2"},"result":null})",
        R"({"channel":"spot.book_ticker","event":"update","result":{"s":"SOL_USDT","b":"1","a":"-2"}})",
    };
    for (const auto& frame : frames) EXPECT_EQ(gate.parse(frame), std::nullopt) << frame;
}

// --- OKX ---

TEST(OkxParse, ReadsBestBidAndOffer) {
    feeds::okx::Okx okx;
    const std::string push =
        R"({"arg":{"channel":"bbo-tbt","instId":"SOL-USDT"},"data":[{"asks":[["85.12","4","0","2"]],)"
        R"("bids":[["85.10","12","0","3"]],"ts":"1736409765052","seqId":123}]})";
    // ts is read from a string, and the extra entries of each level are ignored.
    EXPECT_EQ(okx.parse(push), (FeedTick{"SOL-USDT", 1736409765052, 85.10, 85.12}));
    // Time unreadable as an integer text: the tick without time.
    for (const char* ts : {R"("1.5")", R"("")", R"("+")", R"(" 1")", R"(null)"}) {
        const std::string text = R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]],"ts":)" +
                                 std::string(ts) + "}]}";
        EXPECT_EQ(okx.parse(text), (FeedTick{"SOL-USDT", std::nullopt, 1, 2})) << ts;
    }
    // A leading plus sign is accepted in the ts text, giving 7.
    EXPECT_EQ(okx.parse(R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]],"ts":"+7"}]})"),
              (FeedTick{"SOL-USDT", 7, 1, 2}));
    // Only the first element counts, but the second must still read.
    EXPECT_EQ(okx.parse(R"({"arg":{"instId":"A-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]]},{"asks":[],"bids":[]}]})"),
              (FeedTick{"A-USDT", std::nullopt, 1, 2}));
}

TEST(OkxParse, EverythingElseYieldsNothing) {
    feeds::okx::Okx okx;
    // Among these, a numeric ts drops the frame, where a null or unreadable string ts only leaves
    // the time out. A second element without "bids" spoils the whole frame, and a repeated "data"
    // or "instId" is refused.
    const std::vector<std::string> frames = {
        "pong",
        R"({"event":"subscribe","arg":{"channel":"bbo-tbt","instId":"SOL-USDT"},"connId":"a4d3ae55"})",
        R"({"event":"error","code":"60012","msg":"Invalid request","connId":"a4d3ae55"})",
        R"({"arg":{"channel":"bbo-tbt","instId":"SOL-USDT"},"data":[]})",
        R"({"data":[{"asks":[["2"]],"bids":[["1"]]}]})",
        R"({"arg":{"channel":"bbo-tbt"},"data":[{"asks":[["2"]],"bids":[["1"]]}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[],"bids":[["1"]]}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[[]],"bids":[["1"]]}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]],"ts":1736409765052}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]]},{"asks":[["2"]]}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":null}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2",3]],"bids":[["1"]]}]})",
        R"({"arg":{"instId":"SOL-USDT","instId":"ETH-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]]}]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":[["1"]],"Bids":[["x"]]}],"data":[]})",
        R"({"arg":{"instId":"SOL-USDT"},"data":[{"asks":[["2"]],"bids":[["nan"]]}]})",
    };
    for (const auto& frame : frames) EXPECT_EQ(okx.parse(frame), std::nullopt) << frame;
}

// --- MEXC ---

TEST(MexcParse, ReadsProtobufPushesEncodedByARealLibrary) {
    feeds::mexc::Mexc mexc;
    // The tick that every complete "full"-like fixture must give.
    const FeedTick expected{"SOLUSDT", 1736409765052, 85.10, 85.12};
    EXPECT_EQ(mexc.parse_binary(mexc_frame("full")), expected);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("full_with_extras")), expected);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("no_symbol")), expected);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("split_ticker")), expected);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("symbol_twice")), expected);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("channel_without_at")), expected);
    // An empty symbol is passed through as an empty market, not refused.
    EXPECT_EQ(mexc.parse_binary(mexc_frame("empty_symbol")), (FeedTick{"", 1736409765052, 85.10, 85.12}));
    EXPECT_EQ(mexc.parse_binary(mexc_frame("no_send_time")), (FeedTick{"SOLUSDT", std::nullopt, 85.10, 85.12}));
    // A negative send time is kept as it is.
    EXPECT_EQ(mexc.parse_binary(mexc_frame("negative_send_time")), (FeedTick{"SOLUSDT", -5, 85.10, 85.12}));
    EXPECT_EQ(mexc.parse_binary(mexc_frame("other_market")), (FeedTick{"ETHUSDT", 1736409765052, 3001.5, 3001.6}));
    EXPECT_EQ(mexc.parse_binary(mexc_frame("no_ticker")), std::nullopt);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("ticker_without_ask")), std::nullopt);
    EXPECT_EQ(mexc.parse_binary(mexc_frame("zero_bid")), std::nullopt);
    // An empty frame yields nothing.
    EXPECT_EQ(mexc.parse_binary({}), std::nullopt);
    // Text frames are never read.
    EXPECT_EQ(mexc.parse(R"({"id":0,"code":0,"msg":"PONG"})"), std::nullopt);
}

// Every strict prefix of a valid frame, the empty one included, must yield nothing, so a cut-off
// frame never passes for a shorter valid one.
TEST(MexcParse, EveryCutOfAValidFrameYieldsNothing) {
    feeds::mexc::Mexc mexc;
    const auto frame = mexc_frame("full");
    for (std::size_t size = 0; size < frame.size(); ++size) {
        const std::vector<std::uint8_t> cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(mexc.parse_binary(cut), std::nullopt) << size;
    }
}

namespace {
// Hand-made wire bytes for the cases a schema-driven encoder refuses to write.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // Base-128, lowest group first, with the high bit set on every byte but the last: 300 becomes
    // 0xAC 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}
// A key is the field number shifted left by three with the wire type in the low bits; field 315,
// wire type 2 gives 2522, two varint bytes.
void put_key(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint32_t wire) { put_varint(out, (std::uint64_t{field} << 3) | wire); }
// Writes a length-delimited field (wire type 2): key, byte count, then the bytes.
void put_bytes(std::vector<std::uint8_t>& out, std::uint32_t field, std::string_view text) {
    put_key(out, field, 2);
    put_varint(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}
// A ticker body with the bid as field 1 and the ask as field 3, both as text.
std::vector<std::uint8_t> ticker_bytes(std::string_view bid = "85.10", std::string_view ask = "85.12") {
    std::vector<std::uint8_t> out;
    put_bytes(out, 1, bid);
    put_bytes(out, 3, ask);
    return out;
}
// Nests a ticker body as length-delimited field 315 of the outer message.
void put_ticker(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& ticker) {
    put_key(out, 315, 2);
    put_varint(out, ticker.size());
    out.insert(out.end(), ticker.begin(), ticker.end());
}
// `depth` start-group keys (wire type 3) followed by as many end-group keys (wire type 4) of the
// same field, correctly nested.
std::vector<std::uint8_t> groups(std::uint32_t field, int depth) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < depth; ++i) put_key(out, field, 3);
    for (int i = 0; i < depth; ++i) put_key(out, field, 4);
    return out;
}
}  // namespace

TEST(MexcParse, WireFormatRules) {
    feeds::mexc::Mexc mexc;
    // A frame is the prefix fields, then field 3 holding "SOLUSDT", then the ticker.
    const auto with_prefix = [](const std::vector<std::uint8_t>& prefix, const std::vector<std::uint8_t>& ticker) {
        std::vector<std::uint8_t> out = prefix;
        put_bytes(out, 3, "SOLUSDT");
        put_ticker(out, ticker);
        return out;
    };
    const auto good = with_prefix({}, ticker_bytes());
    // The hand-made frame has no send time, so the tick has none.
    ASSERT_EQ(mexc.parse_binary(good), (FeedTick{"SOLUSDT", std::nullopt, 85.10, 85.12}));

    // Unknown fields of every wire type are skipped, in both messages.
    std::vector<std::uint8_t> unknown;
    // Unknown fields of each wire type: a varint, a fixed 8-byte value, a fixed 4-byte value, and
    // bytes that are not UTF-8, which are skipped unchecked because the field is unknown.
    put_key(unknown, 2, 0), put_varint(unknown, 300);
    put_key(unknown, 7, 1), unknown.insert(unknown.end(), 8, 0xAB);
    put_key(unknown, 8, 5), unknown.insert(unknown.end(), 4, 0xCD);
    put_bytes(unknown, 9, "\xff\xfe not utf-8 but unknown");
    // Groups 100 deep in the outer message are accepted; 101 fail below.
    const auto nested_ok = groups(10, 100);
    unknown.insert(unknown.end(), nested_ok.begin(), nested_ok.end());
    auto ticker_with_unknown = ticker_bytes();
    // Groups 99 deep inside the ticker pass and 100 fail below, so the ticker's own nesting counts
    // toward the same limit.
    const auto inner_groups = groups(5, 99);
    ticker_with_unknown.insert(ticker_with_unknown.end(), inner_groups.begin(), inner_groups.end());
    // Field 2 is unknown in the ticker too and is skipped after the groups.
    put_key(ticker_with_unknown, 2, 0), put_varint(ticker_with_unknown, 1);
    EXPECT_EQ(mexc.parse_binary(with_prefix(unknown, ticker_with_unknown)), (FeedTick{"SOLUSDT", std::nullopt, 85.10, 85.12}));

    // Each bad frame carries a label, printed when the frame does not yield nothing.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    };
    std::vector<Case> bad;
    {
        std::vector<std::uint8_t> f;
        // A known field sent with the wrong wire type refuses the frame; it is not skipped like an
        // unknown one.
        put_bytes(f, 6, "1736409765052");  // send_time as length-delimited
        bad.push_back({"send_time with the wrong wire type", with_prefix(f, ticker_bytes())});
    }
    {
        std::vector<std::uint8_t> f;
        // 0xC3 followed by a byte that is no continuation byte is invalid UTF-8, which a text
        // field must not hold.
        put_bytes(f, 1, "spot@\xc3\x28");
        bad.push_back({"invalid UTF-8 in channel", with_prefix(f, ticker_bytes())});
    }
    bad.push_back({"invalid UTF-8 in a price", with_prefix({}, ticker_bytes("85.1\xff", "85.12"))});
    bad.push_back({"groups 101 deep", with_prefix(groups(10, 101), ticker_bytes())});
    {
        auto t = ticker_bytes();
        const auto g = groups(5, 100);
        t.insert(t.end(), g.begin(), g.end());
        bad.push_back({"groups 100 deep inside the ticker", with_prefix({}, t)});
    }
    {
        std::vector<std::uint8_t> f;
        // A group must be closed by the same field number that opened it.
        put_key(f, 10, 3);
        put_key(f, 11, 4);
        bad.push_back({"group closed with another number", with_prefix(f, ticker_bytes())});
    }
    {
        std::vector<std::uint8_t> f;
        put_key(f, 10, 4);
        bad.push_back({"end group without start", with_prefix(f, ticker_bytes())});
    }
    // The single byte 0x0E is field 1 with wire type 6, which does not exist.
    bad.push_back({"wire type 6", with_prefix({0x0E}, ticker_bytes())});
    // Key byte 0x00 means field number 0, which is never valid.
    bad.push_back({"field number 0", with_prefix({0x00, 0x01}, ticker_bytes())});
    {
        std::vector<std::uint8_t> f;
        // The key value 2^32 does not fit in 32 bits, and the frame is refused even though its
        // wire type would be 0.
        put_varint(f, (std::uint64_t{1} << 32) | 0);  // key above 32 bits
        put_varint(f, 1);
        bad.push_back({"key above 32 bits", with_prefix(f, ticker_bytes())});
    }
    {
        std::vector<std::uint8_t> f;
        put_key(f, 2, 0);
        // Nine 0xFF bytes carry 63 set bits; the tenth byte, 0x02, sets bit 64, one past what 64
        // bits can hold.
        f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02});
        bad.push_back({"varint above 64 bits", with_prefix(f, ticker_bytes())});
    }
    {
        std::vector<std::uint8_t> f;
        // A length of 1000 reaches far past the frame's end.
        put_key(f, 9, 2);
        put_varint(f, 1000);
        bad.push_back({"length past the end", with_prefix(f, ticker_bytes())});
    }
    {
        auto out = with_prefix({}, ticker_bytes());
        // Dropping the last byte leaves the ticker's declared length one byte longer than what
        // remains.
        out.pop_back();
        bad.push_back({"ticker cut short", out});
    }
    {
        std::vector<std::uint8_t> f;
        // The ticker's field number with the varint wire type must be refused, not skipped.
        put_key(f, 315, 0);
        put_varint(f, 1);
        bad.push_back({"ticker as a varint", with_prefix(f, ticker_bytes())});
    }
    {
        std::vector<std::uint8_t> f;
        put_key(f, 4, 2);
        put_varint(f, 3);  // an unknown field whose length covers a key and part of the ticker's own bytes
        auto t = ticker_bytes();
        // Ticker whose inner field claims more bytes than the ticker holds.
        std::vector<std::uint8_t> overrun;
        // The ticker's field 1 claims 40 bytes while only "85" follows, so the inner length runs
        // past the end of the ticker.
        put_key(overrun, 1, 2);
        put_varint(overrun, 40);
        overrun.insert(overrun.end(), {'8', '5'});
        bad.push_back({"ticker field overruns the ticker", with_prefix({}, overrun)});
    }
    for (const auto& c : bad) EXPECT_EQ(mexc.parse_binary(c.frame), std::nullopt) << c.what;
}

// --- every JSON adapter ---

namespace {

// The text with white space before and after every bracket, comma and colon outside strings, and around the whole.
std::string spaced_out(std::string_view compact) {
    // All four JSON white-space characters, inserted together at every gap.
    constexpr std::string_view space = " \n\t\r";
    // The output starts with white space, so the document does not begin with its first token.
    std::string text(space);
    bool in_string = false;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (in_string) {
            text.push_back(c);
            // An escaped character is copied along with its backslash, so an escaped quote does
            // not end the string. The input must be valid JSON, where a backslash always has a
            // character after it.
            if (c == '\\') text.push_back(compact[++i]);
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            text.push_back(c);
            continue;
        }
        // Each bracket, comma and colon outside strings gets white space on both sides: {"a":1}
        // becomes the spaces, "{", spaces, "\"a\"", spaces, ":" and so on.
        const bool structural = std::string_view("{}[],:").find(c) != std::string_view::npos;
        if (structural) text += space;
        text.push_back(c);
        if (structural) text += space;
    }
    text += space;
    return text;
}

template <class Adapter>
void expect_same_tick_when_spaced(std::string_view compact) {
    // Two fresh adapters are used, so Bybit's book built from the compact text cannot feed the
    // spaced one.
    Adapter for_compact, for_spaced;
    const auto tick = for_compact.parse(compact);
    // The compact text must give a tick first; otherwise the comparison would pass on two
    // nullopts.
    ASSERT_TRUE(tick) << compact;
    EXPECT_EQ(for_spaced.parse(spaced_out(compact)), tick) << spaced_out(compact);
}

}  // namespace

// Only the four JSON adapters are covered; MEXC reads binary frames.
TEST(JsonAdapters, WhiteSpaceBetweenAnyTokensChangesNothing) {
    // Skipped members of every kind sit between the ones read, so that each reading path meets white space.
    expect_same_tick_when_spaced<feeds::binance::Binance>(
        R"({"u":400900217,"s":"SOLUSDT","b":"85.10","x":[1,{"y":[true,false,null,{}]},-2.5e3,[]],"a":"85.12"})");
    expect_same_tick_when_spaced<feeds::bybit::Bybit>(
        R"({"topic":"orderbook.1.SOLUSDT","ts":1736409765052,"type":"snapshot","data":{"s":"SOLUSDT",)"
        R"("b":[["85.10","2.5"],["85.09","1"]],"x":{"y":[1,2]},"a":[["85.12","1.25"]],"u":1},"cts":null})");
    expect_same_tick_when_spaced<feeds::gate::Gate>(
        R"({"time":1736409765,"time_ms":1736409765052,"channel":"spot.book_ticker","event":"update",)"
        R"("result":{"t":1,"s":"SOL_USDT","b":"85.10","B":"12.3","a":"85.12","A":"4.1"},"extra":{"e":[]}})");
    expect_same_tick_when_spaced<feeds::okx::Okx>(
        R"({"arg":{"channel":"bbo-tbt","instId":"SOL-USDT"},"data":[{"asks":[["85.12","4","0","2"]],)"
        R"("bids":[["85.10","12","0","3"]],"ts":"1736409765052","seqId":123},{"asks":[],"bids":[[]]}]})");
}
