// The Jupiter quote poller against a fake Jupiter quote endpoint over loopback HTTPS, and the launcher that starts
// every feed at once against fake venues.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/https_server.hpp"
#include "tests/peers/fake_venue.hpp"
#include "veltrano-core/src/feeds/jupiter.hpp"
#include "veltrano-core/src/feeds/launcher.hpp"

namespace {

namespace feeds = veltrano_core::feeds;
namespace model = veltrano_core::model;
using namespace std::chrono_literals;
using base::async::Task;
using base::testing::HttpsServer;
using base::testing::ReceivedRequest;
using base::testing::Reply;
using model::ConnState;
using model::MarketEvent;

// The mint compared with each request's inputMint: a quote request whose input is this mint is a
// buy, and any other is a sell.
constexpr std::string_view usdt = "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB";

// Returns the text after the first "key=" up to the next '&', or to the end when none follows,
// because substr clamps the npos-based length. Example: in "inputMint=A&outputMint=B" the key
// "outputMint" gives start 23 and "B". A missing key gives an empty string.
std::string query_value(const std::string& query, const std::string& key) {
    const auto at = query.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return query.substr(start, query.find('&', start) - start);
}

// Decimals default to 9, so an outAmount of 2000000000 reads as 2 whole tokens; the third field is
// the symbol plus " token".
model::FollowedToken token(const std::string& symbol, const std::string& mint, std::uint8_t decimals = 9) {
    return {model::make_symbol(symbol), model::JupToken{mint, decimals, symbol + " token"}};
}

// Owns the fake quote server, both channels and the runtime for one poller task; the test thread
// reads events through next_event while the poller runs on the runtime.
class PollerHarness {
public:
    explicit PollerHarness(model::FollowedTokens tokens) {
        // Installed before the poller exists, so its first request already goes to this server.
        server.install_seam();
        // The channel ends are held in optionals so that start can move the poller's ends out and
        // the destructor can drop the event receiver on its own.
        auto [tx, rx] = base::async::make_watch(std::move(tokens));
        tokens_tx.emplace(std::move(tx));
        tokens_rx.emplace(std::move(rx));
        auto [etx, erx] = base::async::make_queue<MarketEvent>(4096);
        events_tx.emplace(std::move(etx));
        events_rx.emplace(std::move(erx));
        // Only the gap between polls; rate-limit pauses go through settings.sleep instead.
        settings.poll_every = 30ms;
        // Records every pause the poller asks for and sleeps only 1 ms, so the 15 s and 30 s
        // rate-limit pauses are checked at their real values without waiting.
        settings.sleep = [this](feeds::Duration pause) -> Task<void> {
            {
                std::lock_guard lock(mutex);
                pauses.push_back(pause);
            }
            co_await base::async::sleep_for(1ms);
        };
    }
    // Ends the poller before the runtime goes: with the event queue closed its next quote ends it.
    ~PollerHarness() {
        events_rx.reset();
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        // The poller holds the only watch receiver, so a count of zero means its task has ended;
        // the wait gives up after 10 s rather than hang the suite.
        while (tokens_tx->receiver_count() > 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(tokens_tx->receiver_count(), 0u) << "the poller did not end";
        // Cleared so the next test's servers are not shadowed by this one.
        base::net::clear_test_seam();
    }

    void start() {
        runtime.spawn(feeds::jupiter::run(api, std::move(*tokens_rx), std::move(*events_tx), settings), "poller");
        // The ends moved into the poller are dropped here, so the harness keeps only the token
        // sender and the event receiver.
        tokens_rx.reset();
        events_tx.reset();
    }

    // Races one receive against a sleep of timeout; alternative 0 means an event won, and the
    // sleep winning gives nullopt.
    std::optional<MarketEvent> next_event(std::chrono::milliseconds timeout = 5s) {
        using namespace boost::asio::experimental::awaitable_operators;
        auto& rx = *events_rx;
        auto wait = [&rx, timeout]() -> Task<std::optional<MarketEvent>> {
            auto first = co_await (rx.recv() || base::async::sleep_for(timeout));
            if (first.index() == 0) co_return std::move(std::get<0>(first));
            co_return std::nullopt;
        };
        return runtime.block_on(wait());
    }

    HttpsServer server{{"lite-api.jup.ag"}};
    // With std::nullopt as the first argument, requests carry an empty x-api-key header, as
    // RoundTripBecomesBidAndAsk checks.
    std::shared_ptr<veltrano_core::jupiter::JupiterApi> api = veltrano_core::jupiter::JupiterApi::create(std::nullopt, 1000);
    feeds::jupiter::PollerSettings settings;
    std::optional<base::async::WatchSender<model::FollowedTokens>> tokens_tx;
    std::optional<base::async::WatchReceiver<model::FollowedTokens>> tokens_rx;
    std::optional<base::async::QueueSender<MarketEvent>> events_tx;
    std::optional<base::async::QueueReceiver<MarketEvent>> events_rx;
    // Guards pauses, which the sleep callback writes on runtime threads while the test thread
    // reads it.
    std::mutex mutex;
    std::vector<feeds::Duration> pauses;
    // Last, so that it stops (and its tasks let go of the channels) before anything above goes.
    base::async::Runtime runtime{2, "poller-test"};
};

// Buying with 100 USDT gets 2 whole tokens; selling them back returns 99.5 USDT.
Reply two_tokens_for_100(const ReceivedRequest& request) {
    // Buy: 100000000 in for 2000000000 out, i.e. 2 tokens, giving an ask of 100 / 2 = 50. Sell:
    // "+99500000", i.e. 99.5 USDT, giving a bid of 99.5 / 2 = 49.75. The leading '+' is read as
    // 99500000.
    const bool buying = query_value(request.query, "inputMint") == usdt;
    return Reply{200, buying ? R"({"inAmount":"100000000","outAmount":"2000000000","otherAmountThreshold":"1"})"
                             : R"({"outAmount":"+99500000","routePlan":[]})"};
}

TEST(JupiterPoller, RoundTripBecomesBidAndAsk) {
    PollerHarness harness({token("SOL", "So11111111111111111111111111111111111111112")});
    harness.server.handle("GET", "/swap/v1/quote", two_tokens_for_100);
    harness.start();
    // The first round trip's quote is queued before the Connected status it causes.
    auto first = harness.next_event();
    ASSERT_TRUE(first);
    auto* quote = std::get_if<MarketEvent::Quote>(&first->value);
    ASSERT_TRUE(quote) << "the quote comes before Connected";
    EXPECT_EQ(*quote->asset, "SOL");
    EXPECT_EQ(quote->quote.venue, model::Venue::Jupiter);
    EXPECT_DOUBLE_EQ(quote->quote.ask, 50.0);
    EXPECT_DOUBLE_EQ(quote->quote.bid, 49.75);
    // Jupiter quotes carry no network delay, unlike the websocket venues that stamp their ticks.
    EXPECT_FALSE(quote->quote.network_ms);
    auto second = harness.next_event();
    ASSERT_TRUE(second);
    auto* status = std::get_if<MarketEvent::FeedStatus>(&second->value);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ConnState::Connected);
    // Then quotes only: the state is sent once per change.
    auto third = harness.next_event();
    ASSERT_TRUE(third);
    EXPECT_TRUE(std::holds_alternative<MarketEvent::Quote>(third->value));

    const auto requests = harness.server.received();
    // The sell request's amount is the buy's outAmount (2000000000), so each quote needs both
    // requests.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/swap/v1/quote?inputMint=" + std::string(usdt) +
                                      "&outputMint=So11111111111111111111111111111111111111112&amount=100000000&slippageBps=50");
    EXPECT_EQ(requests[1].target, "/swap/v1/quote?inputMint=So11111111111111111111111111111111111111112&outputMint=" +
                                      std::string(usdt) + "&amount=2000000000&slippageBps=50");
    EXPECT_EQ(requests[0].header("x-api-key"), "");
}

TEST(JupiterPoller, TokensTakeTurnsAndZeroDecimalsWork) {
    // With 0 decimals, outAmount "4" means 4 whole tokens: ask 100 / 4 = 25; the sell's 80000000
    // is 80 USDT, so bid 80 / 4 = 20.
    PollerHarness harness({token("AAA", "MintA", 0), token("BBB", "MintB", 0), token("CCC", "MintC", 0)});
    harness.server.handle("GET", "/swap/v1/quote", [](const ReceivedRequest& request) {
        const bool buying = query_value(request.query, "inputMint") == usdt;
        return Reply{200, buying ? R"({"outAmount":"4"})" : R"({"outAmount":"80000000"})"};
    });
    harness.start();
    std::vector<std::string> order;
    // Status events are skipped here; only quote order counts.
    while (order.size() < 4) {
        auto event = harness.next_event();
        ASSERT_TRUE(event);
        if (auto* quote = std::get_if<MarketEvent::Quote>(&event->value)) {
            order.push_back(*quote->asset);
            EXPECT_DOUBLE_EQ(quote->quote.ask, 25.0);  // 100 USDT for 4 whole tokens
            EXPECT_DOUBLE_EQ(quote->quote.bid, 20.0);
        }
    }
    // One token per tick in list order, wrapping from CCC back to AAA.
    EXPECT_EQ(order, (std::vector<std::string>{"AAA", "BBB", "CCC", "AAA"}));
}

TEST(JupiterPoller, RateLimitsPauseAndOtherFailuresReport) {
    base::log::Capture log;
    // 429, 429, success, 429, 400, "0", 503, success. (Declared before the harness: its server uses them to the end.)
    std::vector<Reply> buys = {{429, R"({"error":"Too many requests"})"}, {429, "{}"}, {200, R"({"outAmount":"2000000000"})"},
                               {429, "{}"}, {400, R"({"error":"bad mint"})"}, {200, R"({"outAmount":"0"})"},
                               {503, "down"}, {200, R"({"outAmount":"2000000000"})"}};
    // Handler calls may run on server threads, so the reply index is shared under a lock.
    std::mutex mutex;
    std::size_t next_buy = 0;
    PollerHarness harness({token("SOL", "MintS")});
    harness.server.handle("GET", "/swap/v1/quote", [&](const ReceivedRequest& request) {
        // Sells always succeed, so only the buy replies decide each outcome.
        if (query_value(request.query, "inputMint") != usdt) return Reply{200, R"({"outAmount":"99500000"})"};
        std::lock_guard lock(mutex);
        // Past the end, the last reply (a success) repeats, so the poller stays connected once the
        // script runs out.
        return buys[std::min(next_buy++, buys.size() - 1)];
    });
    harness.start();
    std::vector<std::string> seen;
    while (seen.size() < 6) {
        auto event = harness.next_event();
        ASSERT_TRUE(event);
        if (auto* status = std::get_if<MarketEvent::FeedStatus>(&event->value)) {
            seen.push_back(status->state == ConnState::Connected ? "connected" : "disconnected");
        } else {
            seen.push_back("quote");
        }
    }
    // The 400 and the "0" change nothing; the 503 disconnects; the next success connects again.
    EXPECT_EQ(seen, (std::vector<std::string>{"disconnected", "quote", "connected", "disconnected", "quote", "connected"}));
    std::lock_guard lock(harness.mutex);
    // The pause doubles from 15 s to 30 s on back-to-back 429s and is 15 s again for the 429 after
    // a success; the 400, the "0" and the 503 add no pause.
    EXPECT_EQ(harness.pauses, (std::vector<feeds::Duration>{15s, 30s, 15s}));
    const std::string target = "veltrano_core::feeds::jupiter";
    EXPECT_TRUE(log.contains(base::log::Level::warn, target, "Jupiter rate limit: pausing 15s"));
    EXPECT_TRUE(log.contains(base::log::Level::warn, target, "Jupiter rate limit: pausing 30s"));
    EXPECT_TRUE(log.contains(base::log::Level::warn, target, "Jupiter: SOL: HTTP status client error (400"));
    EXPECT_TRUE(log.contains(base::log::Level::warn, target, "Jupiter: no usable quote for SOL"));
    EXPECT_TRUE(log.contains(base::log::Level::warn, target, "Jupiter quote failed: HTTP status server error (503"));
}

TEST(JupiterPoller, NothingFollowedMeansNoRequest) {
    // An empty list must send no request at all, not just produce no event.
    PollerHarness harness(model::FollowedTokens{});
    harness.server.handle("GET", "/swap/v1/quote", two_tokens_for_100);
    harness.start();
    EXPECT_FALSE(harness.next_event(300ms));
    EXPECT_EQ(harness.server.received().size(), 0u);
    // A token followed later is polled on the next tick.
    harness.tokens_tx->send({token("SOL", "MintS")});
    EXPECT_TRUE(harness.next_event());
}

TEST(JupiterPoller, OutAmountReading) {
    // A leading '+' is accepted, as the sell reply in two_tokens_for_100 relies on.
    EXPECT_EQ(*feeds::jupiter::read_out_amount(R"({"outAmount":"123"})"), 123u);
    EXPECT_EQ(*feeds::jupiter::read_out_amount(R"({"outAmount":"+7"})"), 7u);
    // A value that is a string but no unsigned integer that fits (empty, negative, fractional, too
    // large, letters) reads as 0, which the poller logs as no usable quote instead of an error.
    for (const char* zero : {R"({"outAmount":""})", R"({"outAmount":"-5"})", R"({"outAmount":"1.5"})",
                             R"({"outAmount":"99999999999999999999999"})", R"({"outAmount":"abc"})"}) {
        EXPECT_EQ(*feeds::jupiter::read_out_amount(zero), 0u) << zero;
    }
    // Members the poller does not read may repeat; the one it reads may not.
    EXPECT_EQ(*feeds::jupiter::read_out_amount(
                  R"({"outAmount":"9","routePlan":[{"percent":100,"percent":50}],"inAmount":"1","inAmount":"2"})"),
              9u);
    for (const char* bad :
         {R"({"outAmount":5})", R"({"inAmount":"5"})", "[]", "not json", R"({"outAmount":"1","outAmount":"1"})"}) {
        auto read = feeds::jupiter::read_out_amount(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_NE(read.error().to_string().find("error decoding response body"), std::string::npos);
    }
}

// --- the launcher: every feed at once, into one queue ---

TEST(FeedLauncher, StartsAllSixSources) {
    using veltrano::test_peers::FakeVenue;
    using veltrano::test_peers::VenueStyle;
    std::vector<std::unique_ptr<FakeVenue>> venues;
    // Five websocket venues plus the Jupiter server make the six sources; each venue streams books
    // every 100 ms so a quote is never long in coming.
    for (auto style : {VenueStyle::binance, VenueStyle::bybit, VenueStyle::mexc, VenueStyle::gate, VenueStyle::okx}) {
        venues.push_back(std::make_unique<FakeVenue>(style));
        venues.back()->install_seam();
        venues.back()->set_stream_every(100ms);
    }
    HttpsServer jupiter({"lite-api.jup.ag"});
    jupiter.handle("GET", "/swap/v1/quote", two_tokens_for_100);
    jupiter.install_seam();

    base::async::Runtime runtime(2, "launcher-test");
    auto [symbols_tx, symbols_rx] = base::async::make_watch(model::FollowedSymbols{model::make_symbol("SOL")});
    auto [tokens_tx, tokens_rx] = base::async::make_watch(model::FollowedTokens{token("SOL", "MintS")});
    auto [events_tx, receiver] = base::async::make_queue<MarketEvent>(4096);
    // Held in an optional so it can be dropped before the runtime ends, which is what stops the
    // feed tasks.
    std::optional<base::async::QueueReceiver<MarketEvent>> events(std::move(receiver));
    // One call starts every feed on the runtime, all writing into the one event queue and reading
    // the followed symbols or tokens from the two watches.
    feeds::launcher()(veltrano_core::market::FeedChannels{veltrano_core::market::spawner_for(runtime), runtime.executor(), std::move(events_tx), std::move(symbols_rx),
                                                          std::move(tokens_rx),
                                                          veltrano_core::jupiter::JupiterApi::create(std::nullopt, 250)});
    auto& events_rx = *events;

    std::set<model::Venue> quoted;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Loops until each of the six venues has sent a quote, or 20 s have passed.
    while (quoted.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        using namespace boost::asio::experimental::awaitable_operators;
        auto wait = [&events_rx]() -> Task<std::optional<MarketEvent>> {
            auto first = co_await (events_rx.recv() || base::async::sleep_for(2s));
            if (first.index() == 0) co_return std::move(std::get<0>(first));
            co_return std::nullopt;
        };
        auto event = runtime.block_on(wait());
        // A 2 s wait with nothing is retried until the overall deadline.
        if (!event) continue;
        // Status events are ignored; only which venues quoted is counted.
        if (auto* quote = std::get_if<MarketEvent::Quote>(&event->value)) {
            EXPECT_EQ(*quote->asset, "SOL");
            quoted.insert(quote->quote.venue);
        }
    }
    EXPECT_EQ(quoted.size(), 6u);
    // With the event queue gone, every task ends at its next quote; the runtime must outlive them.
    events.reset();
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // Each feed task holds a receiver of one of the two watches, so both counts at zero means
    // every task has ended.
    while ((symbols_tx.receiver_count() > 0 || tokens_tx.receiver_count() > 0) &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(symbols_tx.receiver_count() + tokens_tx.receiver_count(), 0u);
    // Cleared last, after every task is gone, so no connection attempt finds the seam missing.
    base::net::clear_test_seam();
}

}  // namespace
