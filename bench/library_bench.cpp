// The media library's tools over a library folder of typical item files, as the kit's tool server runs them: every
// list_media call reads and parses every item, and add_media checks each new file against every file the library
// already lists. The memory a listing takes is measured on the real server by bench/library_memory.mjs. The item
// reader's peak memory on the costly shapes at the library's cap, the tools' time and peak with such a file in the
// folder, and the listings' with many items each as large as an answer holds, are rows of their own.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/costly_shapes.hpp"
#include "desktop-kit/src/library/item.hpp"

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

// An item file of the library's cap whose bulk is one costly shape: the shared ones as the value of a member this
// version does not know (kept as text), then the item's own lists of empty elements, the shapes that cost the reader
// most once read.
struct ItemShape {
    std::string_view member;
    bench::Shape shape;
};
std::vector<ItemShape> item_shapes() {
    std::vector<ItemShape> shapes;
    for (const auto& shape : bench::costly_shapes) shapes.push_back({"waveform", shape});
    shapes.push_back({"tags", {"[", "\"\"", "]"}});
    shapes.push_back({"links", {"[", R"({"app":"","label":"","target":""})", "]"}});
    shapes.push_back({"files", {"[", R"({"path":"","role":"other"})", "]"}});
    return shapes;
}

constexpr std::string_view costly_id = "kolvatt:costly";

std::string costly_item(const ItemShape& item, std::size_t cap) {
    const std::string head = std::string(R"({"id":")") + std::string(costly_id) +
                             R"(","app":"kolvatt","kind":"audio","title":"Costly","status":"ready",)" +
                             R"("date":"2026-11-04",")" + std::string(item.member) + "\":";
    return head + bench::filling(item.shape, cap - head.size() - 1) + "}";
}

std::string shape_label(const ItemShape& item) {
    return std::string(item.member) + ": " + std::string(item.shape.open) + std::string(item.shape.element);
}

void item_shape_args(benchmark::internal::Benchmark* family) {
    for (std::int64_t shape = 0; shape < static_cast<std::int64_t>(item_shapes().size()); ++shape) family->Arg(shape);
}

// The item reader's peak memory on an item file of each costly shape at the library's cap.
void BM_LibraryItemCostlyShapeAtCap(benchmark::State& state) {
    const ItemShape item = item_shapes()[static_cast<std::size_t>(state.range(0))];
    bench::Peak peak;
    for (auto _ : state) {
        peak = bench::peak_of_reading([&] { return costly_item(item, library::item_file_cap); },
                                      [](std::string_view text) { return library::from_json(text).has_value(); });
    }
    if (peak.growth_mib < 0) state.SkipWithError("the child process failed");
    state.SetLabel(shape_label(item) + (peak.read ? " read" : " refused"));
    state.counters["cap_KiB"] = static_cast<double>(library::item_file_cap) / 1024;
    state.counters["peak_growth_MiB"] = peak.growth_mib;
}
BENCHMARK(BM_LibraryItemCostlyShapeAtCap)->Apply(item_shape_args)->Iterations(1)->Unit(benchmark::kMillisecond);

// list_media (range(1) 0) or get_media (1) of the costly item over a folder of 200 typical items and that one file:
// the time of a call, and its peak memory measured once in a child process of its own.
void BM_LibraryToolsWithCostlyItem(benchmark::State& state) {
    const ItemShape item = item_shapes()[static_cast<std::size_t>(state.range(0))];
    const BenchLibrary lib(state, 200);
    {
        std::ofstream out(lib.folder() / library::file_name(costly_id), std::ios::binary);
        out << costly_item(item, library::item_file_cap);
    }
    const bool listing = state.range(1) == 0;
    const std::string tool = listing ? "list_media" : "get_media";
    const library::mcp::Json arguments =
        listing ? library::mcp::Json::object() : library::mcp::Json{{"id", std::string(costly_id)}};
    const bench::Peak peak = bench::peak_of_reading([] { return std::string(); }, [&](std::string_view) {
        return library::mcp::call(tool, arguments)->ok();
    });
    bool answered = false;
    for (auto _ : state) {
        const auto outcome = library::mcp::call(tool, arguments);
        answered = outcome->ok();
        benchmark::DoNotOptimize(outcome);
    }
    state.SetLabel(tool + " with " + shape_label(item) + (answered ? " answered" : " failed"));
    state.counters["peak_growth_MiB"] = peak.growth_mib;
}
void tools_with_costly_item_args(benchmark::internal::Benchmark* family) {
    const auto shapes = static_cast<std::int64_t>(item_shapes().size());
    for (std::int64_t shape = 0; shape < shapes; ++shape) {
        for (const std::int64_t tool : {0, 1}) family->Args({shape, tool});
    }
}
BENCHMARK(BM_LibraryToolsWithCostlyItem)
    ->Apply(tools_with_costly_item_args)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// list_media (range(0) 0) or calendar of the year (1) over a folder another app filled with 30 items whose titles are
// 10 MB each, beside one typical item: each of their briefs fits in an answer alone, no two of them together. The time
// of a call, and its peak memory measured once in a child process of its own.
void BM_LibraryListingsOfLargeItems(benchmark::State& state) {
    const BenchLibrary lib(state, 1);
    for (int n = 1; n <= 30; ++n) {
        library::Item item = typical(n);
        item.title = std::string(10'000'000, 'w');
        if (!library::write(lib.folder(), item)) state.SkipWithError("could not write the items");
    }
    const bool listing = state.range(0) == 0;
    const std::string tool = listing ? "list_media" : "calendar";
    const library::mcp::Json arguments = listing ? library::mcp::Json::object()
                                                 : library::mcp::Json{{"from", "2026-01-01"}, {"to", "2026-12-31"}};
    const bench::Peak peak = bench::peak_of_reading([] { return std::string(); }, [&](std::string_view) {
        return library::mcp::call(tool, arguments)->ok();
    });
    library::mcp::Json answer;
    for (auto _ : state) {
        const auto outcome = library::mcp::call(tool, arguments);
        if (!outcome->ok()) {
            state.SkipWithError((tool + " failed").c_str());
            break;
        }
        answer = outcome->value();
    }
    std::size_t shown = 0;
    if (listing) {
        shown = answer["items"].size();
    } else {
        for (const auto& day : answer["days"]) shown += day["items"].size();
    }
    state.SetLabel(tool + " shows " + std::to_string(shown) + ", leaves out " +
                   std::to_string(answer.value("left_out", std::uint64_t{0})));
    state.counters["peak_growth_MiB"] = peak.growth_mib;
}
BENCHMARK(BM_LibraryListingsOfLargeItems)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
