// The feed task against fake venues on loopback TLS: the bytes each adapter sends, quotes from each venue's real
// message shapes, the status events and their order, and reconnects with the back-off after every kind of fault.

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "base/net/test_seam.hpp"
#include "base/net/websocket.hpp"
#include "base/testing/test_ca.hpp"
#include "tests/peers/fake_venue.hpp"
#include "veltrano-core/src/feeds/feeds.hpp"

namespace {

namespace feeds = veltrano_core::feeds;
namespace model = veltrano_core::model;
using namespace std::chrono_literals;
using base::async::Task;
using model::ConnState;
using model::MarketEvent;
using veltrano::test_peers::FakeVenue;
using veltrano::test_peers::VenueStyle;

struct Status {
    model::Venue venue;
    ConnState state;
    friend bool operator==(const Status&, const Status&) = default;
};

// One feed task on a runtime of its own, with the channels the market actor would give it. The pauses it asks for
// are recorded and slept as 1 ms, so the back-off sequence is checked at its real values without waiting.
class FeedHarness {
public:
    explicit FeedHarness(std::vector<std::string> symbols = {"SOL"}, std::size_t queue_capacity = 4096) {
        auto [tx, rx] = base::async::make_watch(to_followed(symbols));
        followed_tx_.emplace(std::move(tx));
        followed_rx_.emplace(std::move(rx));
        auto [etx, erx] = base::async::make_queue<MarketEvent>(queue_capacity);
        events_tx_.emplace(std::move(etx));
        events_rx_.emplace(std::move(erx));
        settings.idle_limit = 400ms;
        settings.ping_every = 150ms;
        settings.sleep = [this](feeds::Duration pause) -> Task<void> {
            {
                std::lock_guard lock(mutex_);
                pauses_.push_back(pause);
            }
            co_await base::async::sleep_for(1ms);
        };
    }
    // Ends the task before the runtime goes (a runtime destroyed under a live task is not safe): without the
    // followed list's sender and the event queue every feed task ends after its current step.
    ~FeedHarness() {
        followed_tx_.reset();
        events_rx_.reset();
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!done_->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(done_->load()) << "the feed task did not end";
        base::net::clear_test_seam();
    }

    static model::FollowedSymbols to_followed(const std::vector<std::string>& symbols) {
        model::FollowedSymbols list;
        for (const auto& symbol : symbols) list.push_back(model::make_symbol(symbol));
        return list;
    }

    static Task<void> until_done(Task<void> task, std::shared_ptr<std::atomic<bool>> done) {
        try {
            co_await std::move(task);
        } catch (...) {
            done->store(true);
            throw;
        }
        done->store(true);
    }

    template <class F>
    void start(F feed) {
        auto task = feeds::run(std::move(feed), std::move(*followed_rx_), std::move(*events_tx_), settings);
        runtime.spawn(until_done(std::move(task), done_), "feed under test");
        followed_rx_.reset();
        events_tx_.reset();
    }

    void follow(const std::vector<std::string>& symbols) { followed_tx_->send(to_followed(symbols)); }
    void drop_followed_sender() { followed_tx_.reset(); }
    void close_events() { events_rx_.reset(); }

    std::optional<MarketEvent> next_event(std::chrono::milliseconds timeout = 5s) {
        using namespace boost::asio::experimental::awaitable_operators;
        auto& rx = *events_rx_;
        auto wait = [&rx, timeout]() -> Task<std::optional<MarketEvent>> {
            auto first = co_await (rx.recv() || base::async::sleep_for(timeout));
            if (first.index() == 0) co_return std::move(std::get<0>(first));
            co_return std::nullopt;
        };
        return runtime.block_on(wait());
    }

    // The next status event, skipping quotes.
    std::optional<Status> next_status(std::chrono::milliseconds timeout = 5s) {
        while (auto event = next_event(timeout)) {
            if (auto* status = std::get_if<MarketEvent::FeedStatus>(&event->value)) {
                return Status{status->venue, status->state};
            }
        }
        return std::nullopt;
    }

    // The next quote event, failing on a status event in between.
    std::optional<MarketEvent::Quote> next_quote(std::chrono::milliseconds timeout = 5s) {
        auto event = next_event(timeout);
        if (!event) return std::nullopt;
        auto* quote = std::get_if<MarketEvent::Quote>(&event->value);
        EXPECT_TRUE(quote) << "expected a quote, got a status event";
        if (!quote) return std::nullopt;
        return *quote;
    }

    std::vector<feeds::Duration> pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

    feeds::SessionSettings settings;

private:
    std::optional<base::async::WatchSender<model::FollowedSymbols>> followed_tx_;
    std::optional<base::async::WatchReceiver<model::FollowedSymbols>> followed_rx_;
    std::optional<base::async::QueueSender<MarketEvent>> events_tx_;
    std::optional<base::async::QueueReceiver<MarketEvent>> events_rx_;
    std::mutex mutex_;
    std::vector<feeds::Duration> pauses_;
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);

public:
    // Last, so that it stops (and its tasks let go of the channels) before anything above goes.
    base::async::Runtime runtime{2, "feed-test"};
};

// Waits until the venue has the subscriptions of a session: pushes and frames sent before would go nowhere.
void await_subscribed(const FakeVenue& venue, std::size_t session, std::size_t markets) {
    ASSERT_TRUE(venue.wait_until([&] { return venue.subscribed(session).size() >= markets; }));
}

// --- every venue, end to end ---

struct VenueCase {
    VenueStyle style;
    model::Venue venue;
    std::vector<std::string> first_texts;  // what the feed sends for SOL and ETH
    std::string added_text;                // what it sends when BTC is added
    std::string sol_market, eth_market;
    bool has_time;
};

template <class F>
void exercise_venue(const VenueCase& c, F feed) {
    base::log::Capture log;
    FakeVenue venue(c.style);
    venue.install_seam();
    venue.set_book(c.eth_market, 3001.5, 3001.75);
    FeedHarness harness({"SOL", "ETH"});
    harness.settings.ping_every = 1h;  // keep-alive texts have a test of their own
    harness.start(std::move(feed));

    EXPECT_EQ(harness.next_status(), (Status{c.venue, ConnState::Connecting}));
    EXPECT_EQ(harness.next_status(), (Status{c.venue, ConnState::Connected}));
    ASSERT_TRUE(venue.wait_until([&] { return venue.received(0).size() >= c.first_texts.size(); }));
    std::vector<std::string> sent = venue.received(0);
    sent.resize(c.first_texts.size());
    EXPECT_EQ(sent, c.first_texts);

    // The books the venue pushed after the subscriptions, in subscription order.
    for (int i = 0; i < 2; ++i) {
        auto quote = harness.next_quote();
        ASSERT_TRUE(quote);
        const bool sol = *quote->asset == "SOL";
        EXPECT_EQ(*quote->asset, i == 0 ? "SOL" : "ETH");
        EXPECT_EQ(quote->quote.venue, c.venue);
        EXPECT_DOUBLE_EQ(quote->quote.bid, sol ? 85.10 : 3001.5);
        EXPECT_DOUBLE_EQ(quote->quote.ask, sol ? 85.12 : 3001.75);
        EXPECT_EQ(quote->quote.network_ms.has_value(), c.has_time);
        if (quote->quote.network_ms) {
            EXPECT_LT(std::abs(*quote->quote.network_ms), 5000.0);
        }
    }

    // Adding an asset sends exactly its subscription; removing one stops its quotes at once.
    harness.follow({"SOL", "ETH", "BTC"});
    ASSERT_TRUE(venue.wait_until([&] { return venue.received(0).size() >= c.first_texts.size() + 1; }));
    auto quote = harness.next_quote();
    ASSERT_TRUE(quote);
    EXPECT_EQ(*quote->asset, "BTC");
    EXPECT_EQ(venue.received(0).back(), c.added_text);

    harness.follow({"ETH"});
    // Followed-list changes are handled before the next frame is read, so these books arrive after it.
    venue.push_books();
    quote = harness.next_quote();
    ASSERT_TRUE(quote);
    EXPECT_EQ(*quote->asset, "ETH");
    EXPECT_FALSE(harness.next_event(300ms)) << "no quote for assets no longer followed";
    EXPECT_EQ(venue.sessions(), 1u);
    EXPECT_FALSE(log.contains(base::log::Level::warn, "veltrano_core::feeds", "feed error"));
}

TEST(FeedSession, BinanceEndToEnd) {
    exercise_venue({VenueStyle::binance, model::Venue::Binance,
                    {R"({"id":1,"method":"SUBSCRIBE","params":["solusdt@bookTicker","ethusdt@bookTicker"]})"},
                    R"({"id":1,"method":"SUBSCRIBE","params":["btcusdt@bookTicker"]})", "SOLUSDT", "ETHUSDT", false},
                   feeds::binance::Binance{});
}

TEST(FeedSession, BybitEndToEnd) {
    exercise_venue({VenueStyle::bybit, model::Venue::Bybit,
                    {R"({"op":"subscribe","args":["orderbook.1.SOLUSDT"]})",
                     R"({"op":"subscribe","args":["orderbook.1.ETHUSDT"]})"},
                    R"({"op":"subscribe","args":["orderbook.1.BTCUSDT"]})", "SOLUSDT", "ETHUSDT", true},
                   feeds::bybit::Bybit{});
}

TEST(FeedSession, GateEndToEnd) {
    base::ManualClock wall(base::SteadyClock::now(), base::WallInstant{} + std::chrono::seconds(1736409765));
    feeds::gate::Gate gate;
    gate.clock = &wall;
    exercise_venue({VenueStyle::gate, model::Venue::Gate,
                    {R"({"time":1736409765,"channel":"spot.book_ticker","event":"subscribe","payload":["SOL_USDT"]})",
                     R"({"time":1736409765,"channel":"spot.book_ticker","event":"subscribe","payload":["ETH_USDT"]})"},
                    R"({"time":1736409765,"channel":"spot.book_ticker","event":"subscribe","payload":["BTC_USDT"]})",
                    "SOL_USDT", "ETH_USDT", true},
                   gate);
}

TEST(FeedSession, OkxEndToEnd) {
    exercise_venue({VenueStyle::okx, model::Venue::Okx,
                    {R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"SOL-USDT"}]})",
                     R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"ETH-USDT"}]})"},
                    R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"BTC-USDT"}]})", "SOL-USDT", "ETH-USDT",
                    true},
                   feeds::okx::Okx{});
}

TEST(FeedSession, MexcEndToEnd) {
    exercise_venue(
        {VenueStyle::mexc, model::Venue::Mexc,
         {R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.bookTicker.v3.api.pb@10ms@SOLUSDT"]})",
          R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.bookTicker.v3.api.pb@10ms@ETHUSDT"]})"},
         R"({"method":"SUBSCRIPTION","params":["spot@public.aggre.bookTicker.v3.api.pb@10ms@BTCUSDT"]})", "SOLUSDT",
         "ETHUSDT", true},
        feeds::mexc::Mexc{});
}

// --- what reaches the market actor ---

TEST(FeedSession, MalformedAndForeignFramesNeverBecomeQuotes) {
    FakeVenue venue(VenueStyle::mexc);
    venue.install_seam();
    venue.set_push_on_subscribe(false);
    FeedHarness harness({"SOL"});
    harness.start(feeds::mexc::Mexc{});
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Mexc, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Mexc, ConnState::Connected}));
    await_subscribed(venue, 0, 1);
    // Text frames, cut or foreign binary frames, a market never subscribed, a zero price: no quote.
    venue.send_text(R"({"id":0,"code":0,"msg":"PONG"})");
    const std::string good = venue.encode_mexc("SOLUSDT", "85.10", "85.12");
    venue.send_binary(good.substr(0, good.size() - 3));
    venue.send_binary("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff");
    venue.send_binary(venue.encode_mexc("ETHUSDT", "3000", "3001"));
    venue.send_binary(venue.encode_mexc("SOLUSDT", "0", "85.12"));
    venue.send_binary(venue.encode_mexc("SOLUSDT", "nan", "85.12"));
    // Then one good push, decoded from the channel when the symbol is missing.
    venue.send_binary(venue.encode_mexc("SOLUSDT", "85.20", "85.22", /*with_symbol=*/false));
    auto quote = harness.next_quote();
    ASSERT_TRUE(quote);
    EXPECT_EQ(*quote->asset, "SOL");
    EXPECT_DOUBLE_EQ(quote->quote.bid, 85.20);
    EXPECT_FALSE(harness.next_event(200ms));
    EXPECT_EQ(venue.sessions(), 1u);
}

TEST(FeedSession, SymbolsThatAreNoTickersAreNeverSubscribed) {
    FakeVenue venue(VenueStyle::bybit);
    venue.install_seam();
    FeedHarness harness({"SOL\",\"x", "", "SOL", "SOL", "TOOLONGSYMBOL1234"});
    harness.start(feeds::bybit::Bybit{});
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connected}));
    auto quote = harness.next_quote();
    ASSERT_TRUE(quote);
    EXPECT_EQ(venue.received(0), std::vector<std::string>{R"({"op":"subscribe","args":["orderbook.1.SOLUSDT"]})"});
}

// --- keep-alive and idle limit ---

TEST(FeedSession, KeepAliveTextsGoOutEveryPeriod) {
    FakeVenue venue(VenueStyle::okx);
    venue.install_seam();
    venue.set_stream_every(50ms);  // data keeps the session alive meanwhile
    FeedHarness harness({"SOL"});
    harness.start(feeds::okx::Okx{});
    ASSERT_TRUE(venue.wait_until([&] {
        auto texts = venue.received(0);
        return std::count(texts.begin(), texts.end(), "ping") >= 3;
    }));
    const auto texts = venue.received(0);
    EXPECT_EQ(texts.front(), R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"SOL-USDT"}]})");
    EXPECT_EQ(venue.sessions(), 1u);

    // Binance has no keep-alive text: nothing but its subscription is ever sent.
    FakeVenue binance(VenueStyle::binance);
    binance.install_seam();
    binance.set_stream_every(50ms);
    FeedHarness quiet({"SOL"});
    quiet.start(feeds::binance::Binance{});
    ASSERT_TRUE(binance.wait_until([&] { return binance.sessions() == 1; }));
    std::this_thread::sleep_for(500ms);  // over three keep-alive periods of the other venues
    EXPECT_EQ(binance.received(0).size(), 1u);
}

TEST(FeedSession, ControlFramesCountAsActivity) {
    FakeVenue venue(VenueStyle::gate);
    venue.install_seam();
    venue.set_silent(true);
    FeedHarness harness({"SOL"});
    harness.settings.ping_every = 1h;
    harness.start(feeds::gate::Gate{});
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Gate, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Gate, ConnState::Connected}));
    // Ping frames every 100 ms for a whole second keep a session with a 400 ms idle limit open.
    for (int i = 0; i < 10; ++i) {
        venue.send_ping();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(venue.open_sessions(), 1u);
    EXPECT_EQ(venue.sessions(), 1u);
    // Then silence ends it.
    base::log::Capture log;
    EXPECT_EQ(harness.next_status(), (Status{model::Venue::Gate, ConnState::Disconnected}));
    EXPECT_TRUE(log.contains(base::log::Level::warn, "veltrano_core::feeds", "Gate feed error: no data for 400ms"));
}

TEST(FeedSession, WaitingForRoomInTheQueueIsNoSilence) {
    base::log::Capture log;
    FakeVenue venue(VenueStyle::binance);
    venue.install_seam();
    venue.set_stream_every(20ms);
    FeedHarness harness({"SOL"}, /*queue_capacity=*/4);
    harness.start(feeds::binance::Binance{});
    ASSERT_TRUE(venue.wait_until([&] { return venue.sessions() == 1; }));
    // Nobody takes events for three idle limits: the full queue holds the feed, which is no silence of the venue.
    std::this_thread::sleep_for(1200ms);
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connected}));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(harness.next_quote()) << i;
    EXPECT_EQ(venue.sessions(), 1u);
    EXPECT_FALSE(log.contains(base::log::Level::warn, "veltrano_core::feeds", "feed error"));
}

// --- faults, back-off and status events ---

TEST(FeedSession, RefusedConnectionsBackOffUpToThirtySeconds) {
    base::log::Capture log;
    FakeVenue venue(VenueStyle::binance);
    venue.install_seam();
    venue.set_refuse(true);
    FeedHarness harness({"SOL"});
    harness.start(feeds::binance::Binance{});
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connecting})) << i;
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Disconnected})) << i;
    }
    ASSERT_TRUE(venue.wait_until([&] { return harness.pauses().size() >= 8; }));
    const std::vector<feeds::Duration> expected = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    auto pauses = harness.pauses();
    pauses.resize(8);
    EXPECT_EQ(pauses, expected);
    EXPECT_EQ(venue.sessions(), 0u);
    EXPECT_TRUE(log.contains(base::log::Level::warn, "veltrano_core::feeds", "Binance feed error: "));
}

TEST(FeedSession, EveryKindOfEndReconnectsAndLogsIt) {
    struct Fault {
        const char* what;
        std::function<void(FakeVenue&)> cause;
        const char* log_line;
    };
    const std::vector<Fault> faults = {
        {"close frame", [](FakeVenue& v) { v.close(); }, "Bybit closed the connection"},
        {"dropped without close", [](FakeVenue& v) { v.drop(); }, "Bybit feed error: websocket read: connection dropped"},
        {"oversized frame", [](FakeVenue& v) { v.send_oversized((1u << 20) + 1); },
         "Bybit feed error: websocket read: message larger than the size cap"},
        {"silence", [](FakeVenue& v) { v.set_silent(true); }, "Bybit feed error: no data for 3s"},
    };
    base::log::Capture log;
    FakeVenue venue(VenueStyle::bybit);
    venue.install_seam();
    // Books all the time, so that each session lives until its fault: the quote the test waits for arrives well
    // before a loaded machine gets round to causing the fault, and a session quiet since then would meet the idle
    // limit first.
    venue.set_stream_every(50ms);
    FeedHarness harness({"SOL"});
    harness.settings.ping_every = 1h;  // Bybit's pong would otherwise count as data
    // Each fault must end its session before the idle limit can: on a loaded machine a sanitized build may take more
    // than the harness's 400 ms to send and refuse a frame past the size cap.
    harness.settings.idle_limit = 3s;
    harness.start(feeds::bybit::Bybit{});
    std::size_t session = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        venue.set_silent(false);
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connecting}));
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connected}));
        ASSERT_TRUE(harness.next_quote());
        ASSERT_TRUE(venue.wait_until([&] { return venue.sessions() == session + 1; }));
        fault.cause(venue);
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Disconnected}));
        EXPECT_TRUE(log.contains(base::log::Level::warn, "veltrano_core::feeds", fault.log_line));
        EXPECT_TRUE(venue.wait_until([&] { return venue.open_sessions() == 0; })) << "the client let go of the connection";
        // Every new connection subscribes afresh.
        ++session;
    }
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connected}));
    ASSERT_TRUE(venue.wait_until([&] { return venue.subscribed(session).size() == 1; }));
    EXPECT_EQ(venue.subscribed(session), std::vector<std::string>{"SOLUSDT"});
    const std::vector<feeds::Duration> expected = {1s, 2s, 4s, 8s};
    EXPECT_EQ(harness.pauses(), expected);
}

// The idle limit is for a connection gone quiet, not for one bringing a large message slowly: every piece of it that
// arrives counts.
TEST(FeedSession, AMessageArrivingOverSeveralIdleLimitsKeepsTheSession) {
    base::log::Capture log;
    FakeVenue venue(VenueStyle::bybit);
    venue.install_seam();
    venue.set_stream_every(50ms);  // busy until the message starts, however late the test gets to it
    FeedHarness harness({"SOL"});
    harness.settings.ping_every = 1h;  // Bybit's pong would otherwise count as data
    harness.settings.idle_limit = 2s;
    harness.start(feeds::bybit::Bybit{});
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connected}));
    ASSERT_TRUE(harness.next_quote());
    // A book padded to 512 KiB, in ten pieces half a second apart: 4.5 s from its first piece to its last.
    std::string book = R"({"topic":"orderbook.1.SOLUSDT","ts":1,"type":"snapshot","data":{"s":"SOLUSDT",)"
                       R"("b":[["86.1","2.5"]],"a":[["86.12","1.5"]],"u":1,"seq":2},"cts":1)";
    book += std::string((512u << 10) - book.size() - 1, ' ') + "}";
    venue.send_text_in_pieces(book, 10, 500ms);
    // Quotes only, the streamed books and then the large one, with no end of the session in between.
    bool arrived = false;
    while (!arrived) {
        const auto quote = harness.next_quote(30s);
        ASSERT_TRUE(quote) << "the session ended while the message came";
        arrived = quote->quote.bid == 86.1;
    }
    EXPECT_EQ(venue.sessions(), 1u);
    EXPECT_FALSE(log.contains(base::log::Level::warn, "veltrano_core::feeds", "Bybit feed error: no data for"));
}

TEST(FeedSession, BybitForgetsItsBooksBetweenConnections) {
    FakeVenue venue(VenueStyle::bybit);
    venue.install_seam();
    venue.set_push_on_subscribe(false);
    FeedHarness harness({"SOL"});
    harness.start(feeds::bybit::Bybit{});
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connected}));
    await_subscribed(venue, 0, 1);
    venue.push_books();
    ASSERT_TRUE(harness.next_quote());
    venue.close();
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Disconnected}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Bybit, ConnState::Connected}));
    await_subscribed(venue, 1, 1);
    // A change carrying only the bid is not enough on the new connection.
    venue.send_text(R"({"topic":"orderbook.1.SOLUSDT","ts":1,"type":"delta","data":{"b":[["85.3","1"]]}})");
    EXPECT_FALSE(harness.next_event(300ms));
}

TEST(FeedSession, LongSessionBringsThePauseBack) {
    base::ManualClock clock;
    FakeVenue venue(VenueStyle::okx);
    venue.install_seam();
    FeedHarness harness({"SOL"});
    harness.settings.clock = &clock;
    harness.settings.ping_every = 1h;
    harness.start(feeds::okx::Okx{});
    // Sessions of 1 s, 30 s exactly, 31 s, then 1 s again.
    const std::vector<std::chrono::milliseconds> lengths = {1s, 30s, 31s, 1s};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Okx, ConnState::Connecting}));
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Okx, ConnState::Connected}));
        clock.advance(lengths[i]);
        venue.close();
        ASSERT_EQ(harness.next_status(), (Status{model::Venue::Okx, ConnState::Disconnected}));
    }
    ASSERT_TRUE(venue.wait_until([&] { return harness.pauses().size() >= 4; }));
    const std::vector<feeds::Duration> expected = {1s, 2s, 1s, 2s};
    EXPECT_EQ(harness.pauses(), expected);
}

// --- the ends of a task ---

TEST(FeedSession, EmptyListOpensNothingAndEndsWithItsSender) {
    FakeVenue venue(VenueStyle::binance);
    venue.install_seam();
    venue.set_push_on_subscribe(false);
    FeedHarness harness(std::vector<std::string>{});
    harness.start(feeds::binance::Binance{});
    EXPECT_FALSE(harness.next_event(200ms));
    EXPECT_EQ(venue.attempts(), 0u);
    // The first non-empty list connects at once.
    harness.follow({"SOL"});
    EXPECT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connecting}));
    EXPECT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connected}));
    await_subscribed(venue, 0, 1);
    // An emptied list keeps the session, every tick dropped.
    harness.follow({});
    venue.push_books();
    EXPECT_FALSE(harness.next_event(200ms));
    // When the session ends, the task waits; when the list's sender is gone the task ends and the queue closes.
    venue.close();
    EXPECT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Disconnected}));
    harness.drop_followed_sender();
    EXPECT_FALSE(harness.next_event(1s));
    EXPECT_EQ(venue.sessions(), 1u);
}

TEST(FeedSession, ClosedEventQueueEndsTheTaskWithoutDisconnected) {
    base::log::Capture log;
    FakeVenue venue(VenueStyle::binance);
    venue.install_seam();
    venue.set_push_on_subscribe(false);
    FeedHarness harness({"SOL"});
    harness.start(feeds::binance::Binance{});
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connecting}));
    ASSERT_EQ(harness.next_status(), (Status{model::Venue::Binance, ConnState::Connected}));
    await_subscribed(venue, 0, 1);
    harness.close_events();
    venue.push_books();
    EXPECT_TRUE(venue.wait_until([&] {
        return log.contains(base::log::Level::warn, "veltrano_core::feeds", "Binance feed error: market event queue closed");
    }));
    ASSERT_TRUE(venue.wait_until([&] { return venue.open_sessions() == 0; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(venue.attempts(), 1u) << "the task ended instead of reconnecting";
}

// --- the websocket client's checks ---

TEST(WebSocketClient, RefusesUntrustedWrongNameAndWrongPath) {
    base::async::Runtime runtime(1, "ws-test");
    // block_on needs a default-constructible result.
    const auto connect = [&](std::string url) {
        auto attempt = [](std::string address) -> Task<std::optional<base::Result<base::net::WebSocket>>> {
            co_return co_await base::net::WebSocket::connect(std::move(address));
        };
        return std::move(*runtime.block_on(attempt(std::move(url))));
    };
    {
        FakeVenue venue(VenueStyle::okx, base::testing::TestCa::untrusted());
        venue.install_seam();
        auto socket = connect("wss://ws.okx.com:8443/ws/v5/public");
        ASSERT_FALSE(socket);
        EXPECT_NE(socket.error().to_string().find("TLS handshake with ws.okx.com:8443"), std::string::npos)
            << socket.error().to_string();
    }
    {
        // The certificate is for ws.okx.com; the client asks for another name routed to the same server.
        FakeVenue venue(VenueStyle::okx);
        base::net::install_test_seam({{{"impostor.example", 443, venue.port()}}, base::testing::TestCa::trusted().ca_file()});
        auto socket = connect("wss://impostor.example/ws/v5/public");
        ASSERT_FALSE(socket);
        EXPECT_NE(socket.error().to_string().find("TLS handshake"), std::string::npos) << socket.error().to_string();
    }
    {
        FakeVenue venue(VenueStyle::okx);
        venue.install_seam();
        auto socket = connect("wss://ws.okx.com:8443/ws/v5/private");
        ASSERT_FALSE(socket);
        EXPECT_NE(socket.error().to_string().find("websocket handshake"), std::string::npos);
        EXPECT_EQ(venue.bad_paths(), std::vector<std::string>{"/ws/v5/private"});
        EXPECT_FALSE(connect("ws://ws.okx.com:8443/ws/v5/public"));
        auto good = connect("wss://ws.okx.com:8443/ws/v5/public");
        EXPECT_TRUE(good) << good.error().to_string();
    }
    base::net::clear_test_seam();
}

// --- small pieces ---

TEST(FeedPieces, BackoffAndDurationsAndDelays) {
    feeds::SessionSettings settings;
    feeds::Backoff backoff(settings);
    std::vector<feeds::Duration> got;
    for (int i = 0; i < 7; ++i) got.push_back(backoff.next(1s));
    EXPECT_EQ(got, (std::vector<feeds::Duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
    EXPECT_EQ(backoff.next(30s), 30s);
    EXPECT_EQ(backoff.next(30s + 1ns), 1s);
    EXPECT_EQ(backoff.next(0s), 2s);

    EXPECT_EQ(feeds::short_duration(15s), "15s");
    EXPECT_EQ(feeds::short_duration(2400ms), "2.4s");
    EXPECT_EQ(feeds::short_duration(400ms), "400ms");
    EXPECT_EQ(feeds::short_duration(120s), "120s");

    base::ManualClock clock(base::SteadyInstant{} + 1h, base::WallInstant{} + 1'736'409'765'052ms);
    EXPECT_EQ(feeds::unix_ms(clock.wall_now()), 1'736'409'765'052);
    EXPECT_EQ(feeds::unix_ms(base::WallInstant{} - 5s), 0);
    const auto later = feeds::quote_from_tick(model::Venue::Okx, {"X", 1'736'409'765'062, 1, 2}, clock);
    EXPECT_EQ(later.network_ms, -10.0);  // a venue clock ahead of ours gives a negative delay
    const auto extreme = feeds::quote_from_tick(model::Venue::Okx, {"X", INT64_MIN, 1, 2}, clock);
    EXPECT_GT(*extreme.network_ms, 9.2e18);
    EXPECT_FALSE(feeds::quote_from_tick(model::Venue::Binance, {"X", std::nullopt, 1, 2}, clock).network_ms);
}

}  // namespace
