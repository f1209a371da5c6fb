// The media library's tools over a library folder of typical item files, as the kit's tool server runs them: every
// list_media call reads and parses every item, and add_media checks each new file against every file the library
// already lists. The memory a listing takes is measured on the real server by bench/library_memory.mjs.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/library/store.hpp"

namespace {

namespace library = desktop_kit::library;
namespace fs = std::filesystem;

// A take as the sibling apps write them: two files, a few tags, one link, some notes.
library::Item typical(int n) {
    library::Item item;
    item.id = "zembrik:take-" + std::to_string(n);
    item.app = n % 3 == 0 ? "zembrik" : n % 3 == 1 ? "kolvatt" : "drennix";
    item.kind = n % 3 == 2 ? library::Kind::blog : library::Kind::video;
    item.title = "Weekly update " + std::to_string(n) + ": what shipped and what is next";
    item.status = library::Status::all[n % 7];
    item.auto_status = item.status;
    item.network = "YouTube";
    item.files = {{"/home/user/Movies/Zembrik/take-" + std::to_string(n) + ".mov", library::Role::source, {}},
                  {"/home/user/Movies/Zembrik/take-" + std::to_string(n) + "-thumb.png", library::Role::thumbnail, {}}};
    item.tags = {"weekly", "product", "launch-" + std::to_string(n % 10)};
    item.links = {{"drennix", "Post draft", "drennix://draft/" + std::to_string(n), {}}};
    item.date = "2026-" + std::string(n % 12 < 9 ? "0" : "") + std::to_string(n % 12 + 1) + "-1" + std::to_string(n % 9);
    item.notes = "Outline: intro, demo of the new panel, numbers from last week, what is next, call to action.";
    item.updated = 1'780'000'000 + static_cast<std::uint64_t>(n);
    return item;
}

// A temporary library folder of `items` typical items that ORVANE_LIBRARY names while it lives, in $TMPDIR or /tmp.
// Every item written is fsynced twice (file and folder), so on a disk add_media's time is mostly the disk's sync
// latency; TMPDIR=/dev/shm shows what the library itself costs.
class BenchLibrary {
public:
    BenchLibrary(benchmark::State& state, int items) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") +
                              "/library-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        for (int i = 0; i < items; ++i) {
            if (!library::write(folder_, typical(i))) state.SkipWithError("could not write the items");
        }
        ::setenv("ORVANE_LIBRARY", folder_.c_str(), 1);
    }
    ~BenchLibrary() {
        ::unsetenv("ORVANE_LIBRARY");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    BenchLibrary(const BenchLibrary&) = delete;
    BenchLibrary& operator=(const BenchLibrary&) = delete;

    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

void BM_LibraryList(benchmark::State& state) {
    const BenchLibrary lib(state, static_cast<int>(state.range(0)));
    const library::mcp::Json arguments = {{"query", "weekly"}};
    for (auto _ : state) {
        const auto outcome = library::mcp::call("list_media", arguments);
        benchmark::DoNotOptimize(outcome->value()["total"].get<std::uint64_t>());
    }
}
BENCHMARK(BM_LibraryList)->Arg(2000)->Unit(benchmark::kMillisecond);

// add_media of `range(0)` new files into a library of 2,000 items whose files exist; the added items are removed
// again between iterations, outside the timing, so every iteration adds them afresh.
void BM_LibraryAddMedia(benchmark::State& state) {
    const BenchLibrary lib(state, 2000);
    const fs::path media = lib.folder().parent_path() / (lib.folder().filename().string() + "-media");
    fs::create_directories(media);
    // The stored items' files exist, as on a real computer, so every one of them resolves.
    for (int i = 0; i < 2000; ++i) {
        library::Item item = typical(i);
        for (auto& file : item.files) {
            file.path = media / "stored" / file.path.relative_path();
            fs::create_directories(file.path.parent_path());
            std::ofstream(file.path) << "media";
        }
        if (!library::write(lib.folder(), item)) state.SkipWithError("could not write the items");
    }
    library::mcp::Json paths = library::mcp::Json::array();
    for (int i = 0; i < state.range(0); ++i) {
        const fs::path path = media / "new" / ("clip-" + std::to_string(i) + ".mp4");
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "media";
        paths.push_back(path.string());
    }
    const library::mcp::Json arguments = {{"paths", paths}};
    for (auto _ : state) {
        const auto outcome = library::mcp::call("add_media", arguments);
        if (!outcome->ok() || outcome->value()["added"].size() != paths.size()) {
            state.SkipWithError("add_media did not add every file");
            break;
        }
        state.PauseTiming();
        for (const auto& path : paths) {
            fs::remove(lib.folder() / library::file_name("library:" + path.get<std::string>()));
        }
        state.ResumeTiming();
    }
    std::error_code ignored;
    fs::remove_all(media, ignored);
}
BENCHMARK(BM_LibraryAddMedia)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
