// Three scans of the ten exchange lists in a process of their own, for BM_ScannerAllListsAtCap (scanner_bench.cpp):
// the real `Sources::update` on a runtime of two threads, as the tool server runs the scanner, against the loopback
// HTTPS server the benchmark serves the lists from. A fresh process, so that nothing the benchmark process allocated
// before or tuned (another benchmark's mallopt) shapes the heap measured here.
// Usage: veltrano_scanner_scans <server port> <CA file>. Prints one line of MiB: for each scan the peak growth over the
// size before the first scan (VmHWM) and the resident growth after it, then the heap in use after the last scan, and
// last how many lists the last scan read.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/heap.hpp"
#include "base/log.hpp"
#include "base/net/http_client.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/process_status.hpp"
#include "veltrano-core/src/scanner/sources.hpp"

namespace {

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double status_mib(std::string_view name) { return static_cast<double>(base::testing::status_kib(name)) / 1024; }

// Heap in use, large blocks (mapped on their own) included; -1 where glibc's allocator does not serve the program.
double heap_mib() {
    const std::optional<base::heap::Figures> figures = base::heap::figures();
    return figures ? static_cast<double>(figures->in_use) / (1 << 20) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <server port> <CA file>\n", argv[0]);
        return 2;
    }
    base::log::init("error", base::log::Sink::standard_error);
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    base::net::TestSeam seam;
    for (const char* host : {"api.binance.com", "fapi.binance.com", "www.binance.com", "api.gateio.ws", "api.mexc.com",
                             "api.bybit.com", "www.okx.com"})
        seam.routes.push_back(base::net::LoopbackRoute{host, 443, port});
    seam.extra_ca = argv[2];
    base::net::install_test_seam(seam);

    constexpr int scans = 3;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the present size
    const double start_rss = status_mib("VmRSS");
    const double start_heap = heap_mib();
    std::string line;
    {
        base::async::Runtime runtime(2, "scan-bench");
        base::net::HttpClientOptions options;
        options.timeout = std::chrono::seconds(60);
        options.user_agent = "veltrano";
        options.max_body = 8u << 20;  // the scanner's
        const base::net::HttpClient client(options);
        veltrano_core::scanner::Sources sources;
        std::size_t read = 0;
        for (int scan = 0; scan < scans; ++scan) {
            const std::vector<std::string> failed = runtime.block_on(sources.update(client));
            read = 10 - failed.size();
            line += std::to_string(status_mib("VmHWM") - start_rss) + " " +
                    std::to_string(status_mib("VmRSS") - start_rss) + " ";
        }
        const double kept = start_heap < 0 ? -1 : heap_mib() - start_heap;
        line += std::to_string(kept) + " " + std::to_string(read);
    }
    std::puts(line.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
