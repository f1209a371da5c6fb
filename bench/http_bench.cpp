// The HTTP client on its event loop, against a loopback TLS server in this process: 500 transfers in flight at once
// (fresh connections, and again over the kept ones), and the hostile case of the scanner's ten lists all sent
// without end, each stopped at the scanner's cap. Reports time per batch and the process's peak resident memory
// (server included). Target: the peak stays under 256 MiB whatever the peers send. Also the stalled case: forty
// transfers whose peer never answers (deadline 1 s) and a forty-first sent right after them, with the time each
// side took from the call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <string>

#include <sys/resource.h>

#include "base/async/runtime.hpp"
#include "base/net/http_client.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/https_server.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"

namespace {

using namespace std::chrono_literals;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

// Counts a batch of transfers down and wakes the bench thread when the last one ended.
struct Batch {
    explicit Batch(int count) : left(count) {}
    std::atomic<int> left;
    std::atomic<int> answered{0};
    std::atomic<int> too_large{0};
    std::promise<void> done;

    void end(const base::net::HttpResult& result) {
        if (result) ++answered;
        else if (result.error().kind() == base::net::HttpErrorKind::too_large) ++too_large;
        if (--left == 0) done.set_value();
    }
};

base::async::Task<void> transfer(const base::net::HttpClient* client, std::string url, Batch* batch) {
    // Named first: g++ 12 destroys some temporaries written inside a co_await expression twice.
    base::net::HttpRequest request{.url = std::move(url), .timeout = 60s};
    auto result = co_await client->send(std::move(request));
    batch->end(result);
}

void run_batch(base::async::Runtime& runtime, const base::net::HttpClient& client, const std::string& url, int count,
               Batch& batch) {
    auto finished = batch.done.get_future();
    for (int i = 0; i < count; ++i) runtime.spawn(transfer(&client, url, &batch), "bench transfer");
    finished.wait();
}

// range(0): transfers at once; range(1): 1 for a fresh runtime (new loop, new connections) per batch, 0 to reuse one.
void BM_ConcurrentTransfers(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool fresh = state.range(1) != 0;
    base::testing::HttpsServer server({"bench.example.test"});
    server.route("GET", "/quote", {.body = std::string(1024, 'q')});
    server.install_seam();
    const base::net::HttpClient client;
    auto runtime = std::make_unique<base::async::Runtime>(2, "bench");
    const std::string url = "https://bench.example.test/quote";
    if (!fresh) {
        Batch warm_up(count);
        run_batch(*runtime, client, url, count, warm_up);
    }
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            runtime = std::make_unique<base::async::Runtime>(2, "bench");
            state.ResumeTiming();
        }
        Batch batch(count);
        run_batch(*runtime, client, url, count, batch);
        if (batch.answered != count) state.SkipWithError("a transfer failed");
    }
    state.counters["transfers_per_s"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    runtime.reset();
    base::net::clear_test_seam();
}
BENCHMARK(BM_ConcurrentTransfers)->Args({500, 1})->Args({500, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten lists at once, every peer sending without end: each transfer ends at the scanner's cap.
void BM_TenEndlessScannerLists(benchmark::State& state) {
    base::testing::HttpsServer server({"bench.example.test"});
    server.route("GET", "/endless", {.endless_body = true});
    server.install_seam();
    const veltrano_core::scanner::ScannerOptions scanner;
    const base::net::HttpClient client(base::net::HttpClientOptions{.max_body = scanner.max_body});
    base::async::Runtime runtime(2, "bench");
    for (auto _ : state) {
        Batch batch(10);
        run_batch(runtime, client, "https://bench.example.test/endless", 10, batch);
        if (batch.too_large != 10) state.SkipWithError("a transfer did not stop at the cap");
    }
    state.counters["cap_MiB"] = static_cast<double>(scanner.max_body) / (1 << 20);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    base::net::clear_test_seam();
}
BENCHMARK(BM_TenEndlessScannerLists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

base::async::Task<void> timed_transfer(const base::net::HttpClient* client, std::string url,
                                      std::chrono::milliseconds timeout, Batch* batch,
                                      std::chrono::steady_clock::time_point start, std::atomic<long>* latest_ms) {
    base::net::HttpRequest request{.url = std::move(url), .timeout = timeout};
    auto result = co_await client->send(std::move(request));
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    long seen = latest_ms->load();
    while (took > seen && !latest_ms->compare_exchange_weak(seen, took)) {
    }
    batch->end(result);
}

void BM_FortyStalledAndOneAnswered(benchmark::State& state) {
    base::testing::HttpsServer server({"bench.example.test"});
    server.route("GET", "/stall", {.stall = true});
    server.route("GET", "/now", {.body = "on time"});
    server.install_seam();
    const base::net::HttpClient client;
    base::async::Runtime runtime(2, "bench");
    double answered_ms = 0;
    double stalled_ms = 0;
    for (auto _ : state) {
        Batch stalled(40);
        Batch answered(1);
        std::atomic<long> stalled_latest{0};
        std::atomic<long> answered_latest{0};
        auto stalled_done = stalled.done.get_future();
        auto answered_done = answered.done.get_future();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) {
            runtime.spawn(timed_transfer(&client, "https://bench.example.test/stall", 1s, &stalled, start,
                                         &stalled_latest),
                          "stalled transfer");
        }
        runtime.spawn(timed_transfer(&client, "https://bench.example.test/now", 1s, &answered, start,
                                     &answered_latest),
                      "the 41st");
        answered_done.wait();
        stalled_done.wait();
        if (answered.answered != 1 || stalled.answered != 0) state.SkipWithError("unexpected outcome");
        answered_ms += static_cast<double>(answered_latest.load());
        stalled_ms += static_cast<double>(stalled_latest.load());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["41st_answered_ms"] = answered_ms / n;
    state.counters["last_stalled_ended_ms"] = stalled_ms / n;
    base::net::clear_test_seam();
}
BENCHMARK(BM_FortyStalledAndOneAnswered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
