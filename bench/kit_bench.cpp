// The self-updater's "Checking the download" wait: the SHA-256 of a 256 MiB disk image streamed from the page cache.
// Target: at least 300 MB/s, and the resident memory grows by less than 2 MiB while hashing (a fixed buffer, never
// the whole file).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop-kit/src/self_update.hpp"

namespace {

long resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_Sha256File(benchmark::State& state, std::size_t size) {
    const auto path = std::filesystem::temp_directory_path() / ("veltrano-bench-sha256-" + std::to_string(::getpid()));
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, '\x5a');
        for (std::size_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
    }
    (void)desktop_kit::self_update::sha256(path);  // into the page cache
    long growth = 0;
    for (auto _ : state) {
        const long before = resident_bytes();
        auto digest = desktop_kit::self_update::sha256(path);
        growth = std::max(growth, resident_bytes() - before);
        if (!digest) state.SkipWithError("the file could not be read");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["rss_growth_KiB"] = static_cast<double>(growth) / 1024.0;
    std::filesystem::remove(path);
}
const auto* registered = benchmark::RegisterBenchmark("BM_Sha256File/256MiB", BM_Sha256File, std::size_t{256} << 20)
                             ->Unit(benchmark::kMillisecond);

}  // namespace
