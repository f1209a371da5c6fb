// The strict JSON reader on the shapes whose cost once grew with the square of their size: an array of many small
// objects, and one object of many members in the reader that keeps member order. Read the items-per-second counter:
// for the array, the rate at 1,000,000 objects must stay within half of the rate at 10,000. The object of a million
// members stays linear too, but its name index outgrows the processor's caches, so its rate drops further.
//
// A warm-up pass first lets the large cases reuse the heap they grew, as the small ones do from their second iteration
// on, and the allocator is told to keep what is freed rather than give it back to the kernel after every iteration:
// the first touch of a few hundred megabytes of new pages is the kernel's cost, not the reader's, and on a loaded
// machine it swamps everything else.

#include <cstdint>
#include <malloc.h>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.hpp"

namespace {

std::string array_of_objects(std::int64_t count) {
    std::string text = "[";
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":)" + std::to_string(i) + R"(,"px":1.5,"ok":true})";
    }
    return text + "]";
}

std::string object_of_members(std::int64_t count) {
    std::string text = "{";
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

// Reads `text` with `read` once per iteration; `items` is how many objects or members it holds. The value is freed
// outside the measured time: freeing is nlohmann's and the allocator's cost, the same whatever read it.
template <class Read>
void read_each_iteration(benchmark::State& state, const std::string& text, std::int64_t items, Read read) {
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest: the large values' buffers stay on the heap too
    for (auto _ : state) {
        auto parsed = read(text);
        if (!parsed) state.SkipWithError(parsed.error().to_string().c_str());
        benchmark::DoNotOptimize(parsed);
        state.PauseTiming();
        { [[maybe_unused]] const auto gone = std::move(parsed); }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_StrictJsonObjects(benchmark::State& state) {
    read_each_iteration(state, array_of_objects(state.range(0)), state.range(0),
                        [](const std::string& text) { return base::json::parse(text); });
}
// Three seconds each: at a million objects one iteration alone would mostly measure the heap's first growth.
BENCHMARK(BM_StrictJsonObjects)->Arg(10000)->Arg(1000000)->MinWarmUpTime(1)->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_StrictJsonOrderedMembers(benchmark::State& state) {
    read_each_iteration(state, object_of_members(state.range(0)), state.range(0),
                        [](const std::string& text) { return base::json::parse_ordered(text); });
}
BENCHMARK(BM_StrictJsonOrderedMembers)
    ->Arg(10000)
    ->Arg(1000000)
    ->MinWarmUpTime(1)
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
