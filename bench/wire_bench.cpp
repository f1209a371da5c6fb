// Book tickers from a loopback TLS websocket peer through the real Binance feed task, the market-event queue and into
// an engine, as in the program: the runtime has its two workers, the feed and the consumer are tasks on it.
// Target: at least 200,000 frames a second on one core, that is at most 5 us of the runtime's CPU per frame.
//
// The peer writes pre-framed messages in large TLS writes so that it is never the bottleneck; the client reads them
// one websocket message at a time, as it would from a venue.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/test_ca.hpp"
#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/feeds/binance.hpp"
#include "veltrano-core/src/feeds/session.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace feeds = veltrano_core::feeds;
namespace model = veltrano_core::model;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view frame_text =
    R"({"u":400900217,"s":"SOLUSDT","b":"85.10000000","B":"31.21000000","a":"85.12000000","A":"40.66000000"})";

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A venue that, once subscribed to, sends book tickers as fast as the client takes them.
class FloodPeer {
public:
    FloodPeer() {
        const auto certificate = base::testing::TestCa::trusted().issue({"stream.binance.com"});
        tls_.use_certificate_chain(asio::buffer(certificate.cert_pem));
        tls_.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        base::net::install_test_seam(
            {{{"stream.binance.com", 9443, acceptor_.local_endpoint().port()}}, base::testing::TestCa::trusted().ca_file()});
        // 64 unmasked text frames back to back: one TLS write carries them all.
        for (int i = 0; i < 64; ++i) {
            chunk_.push_back(static_cast<char>(0x81));
            chunk_.push_back(static_cast<char>(frame_text.size()));
            chunk_.append(frame_text);
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~FloodPeer() {
        stop_ = true;
        beast::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
        base::net::clear_test_seam();
    }

    double cpu_seconds() const { return cpu_.load(); }

private:
    void serve() {
        static_assert(frame_text.size() < 126, "one length byte");
        beast::error_code error;
        tcp::socket socket = acceptor_.accept(error);
        if (error) return;
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
        ws.next_layer().handshake(ssl::stream_base::server, error);
        if (error) return;
        ws.accept(error);
        if (error) return;
        beast::flat_buffer subscription;
        ws.read(subscription, error);  // the subscription text
        while (!error && !stop_) {
            asio::write(ws.next_layer(), asio::buffer(chunk_), error);
            cpu_ = thread_cpu_seconds();
        }
    }

    asio::io_context io_;
    ssl::context tls_{ssl::context::tls_server};
    tcp::acceptor acceptor_{io_};
    std::string chunk_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// Takes every market event and applies the quotes to SOL's engine.
base::async::Task<void> consume(base::async::QueueReceiver<model::MarketEvent> events,
                                std::shared_ptr<std::atomic<std::uint64_t>> applied) {
    veltrano_core::engine::Engine sol(veltrano_core::engine::EngineConfig::standard(6s));
    for (auto venue : {model::Venue::Bybit, model::Venue::Okx, model::Venue::Gate}) {
        model::Quote other;
        other.venue = venue;
        other.bid = 85.09;
        other.ask = 85.13;
        other.received = base::system_clock().steady_now();
        sol.on_quote(other);
    }
    for (;;) {
        std::optional<model::MarketEvent> event = co_await events.recv();
        if (!event) co_return;
        if (auto* quote = std::get_if<model::MarketEvent::Quote>(&event->value)) {
            sol.on_quote(quote->quote);
            applied->fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void BM_WireToEngine(benchmark::State& state) {
    base::log::init("error", base::log::Sink::standard_error);
    FloodPeer peer;
    auto applied = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [followed_tx, followed_rx] = base::async::make_watch(model::FollowedSymbols{model::make_symbol("SOL")});
    auto [events_tx, events_rx] = base::async::make_queue<model::MarketEvent>(4096);
    std::optional<base::async::Runtime> runtime(std::in_place, 2, "bench");
    runtime->spawn(feeds::run(feeds::binance::Binance{}, std::move(followed_rx), std::move(events_tx)), "feed");
    runtime->spawn(consume(std::move(events_rx), applied), "consumer");

    const auto wait_for = [&](std::uint64_t count) {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (applied->load(std::memory_order_relaxed) < count) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    };
    if (!wait_for(20'000)) {  // connected, subscribed, warm
        state.SkipWithError("no frames arrived");
        return;
    }

    constexpr std::uint64_t frames_per_iteration = 50'000;
    std::uint64_t frames = 0;
    double runtime_cpu = 0;
    for (auto _ : state) {
        const std::uint64_t from = applied->load();
        const double process_before = process_cpu_seconds(), peer_before = peer.cpu_seconds(),
                     main_before = thread_cpu_seconds();
        if (!wait_for(from + frames_per_iteration)) {
            state.SkipWithError("the flood stalled");
            break;
        }
        const std::uint64_t to = applied->load();
        runtime_cpu += (process_cpu_seconds() - process_before) - (peer.cpu_seconds() - peer_before) -
                       (thread_cpu_seconds() - main_before);
        frames += to - from;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["wall_per_frame"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of the runtime's CPU per frame (printed as "4.5u" for 4.5 us).
    state.counters["cpu_per_frame"] = frames ? runtime_cpu / static_cast<double>(frames) : 0;
    state.counters["cores"] = benchmark::Counter(runtime_cpu, benchmark::Counter::kIsRate);

    followed_tx.send({});
    { auto gone = std::move(followed_tx); }
    runtime.reset();
}

}  // namespace

BENCHMARK(BM_WireToEngine)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
