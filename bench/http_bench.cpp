// The HTTP client on its event loop, against a loopback TLS server in this process: 500 transfers in flight at once
// (fresh connections, and again over the kept ones), and the hostile case of the scanner's ten lists all sent
// without end, each stopped at the scanner's cap. Reports time per batch and the process's peak resident memory
// (server included). Target: the peak stays under 256 MiB whatever the peers send.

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

}  // namespace
