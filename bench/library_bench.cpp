// list_media over a library folder of typical item files: every call reads and parses them all, as the tool does.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/library/store.hpp"

namespace {

namespace library = desktop_kit::library;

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

void BM_LibraryList(benchmark::State& state) {
    char pattern[] = "/tmp/library-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    for (int i = 0; i < state.range(0); ++i) {
        if (!library::write(folder, typical(i))) state.SkipWithError("could not write the items");
    }
    ::setenv("ORVANE_LIBRARY", folder.c_str(), 1);
    const library::mcp::Json arguments = {{"query", "weekly"}};
    for (auto _ : state) {
        const auto outcome = library::mcp::call("list_media", arguments);
        benchmark::DoNotOptimize(outcome->value()["total"].get<std::uint64_t>());
    }
    ::unsetenv("ORVANE_LIBRARY");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LibraryList)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
