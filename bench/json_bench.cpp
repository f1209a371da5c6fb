// The strict JSON reader on the shapes whose cost once grew with the square of their size: an array of many small
// objects, and one object of many members in the reader that keeps member order. Read the items-per-second counter:
// for the array, the rate at 1,000,000 objects must stay within half of the rate at 10,000. The object of a million
// members stays linear too, but its name index outgrows the processor's caches, so its rate drops further. These read
// without a memory budget: a million objects take more than the default allows.
//
// Then the memory a text of each costly shape takes in each reader, filling each cap our sources have, with the default
// budget, and the time and memory of objects nested with many members in the ordered reader. Read the peak_growth_MiB
// counter: the most the process grew over its size before the text was made, the text included. Target: under 256 MiB
// at every cap, the 64 MiB of a reply without a cap of its own included.
//
// A warm-up pass first lets the large cases reuse the heap they grew, as the small ones do from their second iteration
// on, and the allocator is told to keep what is freed rather than give it back to the kernel after every iteration:
// the first touch of a few hundred megabytes of new pages is the kernel's cost, not the reader's, and on a loaded
// machine it swamps everything else.

#include <cstdint>
#include <limits>
#include <malloc.h>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "base/json.hpp"
#include "bench/costly_shapes.hpp"

namespace {

constexpr auto unbounded = std::numeric_limits<std::size_t>::max();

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
                        [](const std::string& text) {
                            return base::json::parse(text, base::json::Duplicates::refuse, unbounded);
                        });
}
// Three seconds each: at a million objects one iteration alone would mostly measure the heap's first growth.
BENCHMARK(BM_StrictJsonObjects)->Arg(10000)->Arg(1000000)->MinWarmUpTime(1)->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_StrictJsonOrderedMembers(benchmark::State& state) {
    read_each_iteration(state, object_of_members(state.range(0)), state.range(0),
                        [](const std::string& text) { return base::json::parse_ordered(text, unbounded); });
}
BENCHMARK(BM_StrictJsonOrderedMembers)
    ->Arg(10000)
    ->Arg(1000000)
    ->MinWarmUpTime(1)
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond);

// Which reader a row measures.
enum class Reader : std::int64_t { sorted, ordered };

bool read_with(Reader reader, std::string_view text) {
    if (reader == Reader::ordered) return base::json::parse_ordered(text).has_value();
    return base::json::parse(text, base::json::Duplicates::refuse_if_read).has_value();
}

void report(benchmark::State& state, const bench::Peak& peak, std::size_t cap, std::string label) {
    if (peak.growth_mib < 0) state.SkipWithError("the child process failed");
    state.SetLabel(label + (peak.read ? " read" : " refused"));
    state.counters["cap_KiB"] = static_cast<double>(cap) / 1024;
    state.counters["peak_growth_MiB"] = peak.growth_mib;
}

void BM_JsonCostlyShapeAtCap(benchmark::State& state) {
    const auto reader = static_cast<Reader>(state.range(0));
    const bench::Shape& shape = bench::costly_shapes[state.range(1)];
    const auto cap = static_cast<std::size_t>(state.range(2));
    bench::Peak peak;
    for (auto _ : state) {
        peak = bench::peak_of_reading(shape, cap, [&](std::string_view text) { return read_with(reader, text); });
    }
    report(state, peak, cap,
           std::string(reader == Reader::ordered ? "ordered " : "") + std::string(shape.open) +
               std::string(shape.element));
}
// The caps of the sources that read through the strict reader: a notice and the daily usage file (64 KiB), the update
// feed (256 KiB), the dismissed list and Jupiter's quotes (1 MiB), trading's replies and the watchlist (4 MiB), and the
// HTTP client's and file reader's own (64 MiB), which bound the token search and the listing lookups. The scanner reads
// its lists with a cursor of its own and the media library its items with the item reader: their rows are in their own
// benchmarks. The ordered reader reads no outside text among the program's sources yet: it is measured at the same
// caps, the last bounding whatever comes to read through it.
void costly_shape_caps(benchmark::internal::Benchmark* family) {
    for (const Reader reader : {Reader::sorted, Reader::ordered}) {
        for (std::int64_t shape = 0; shape < static_cast<std::int64_t>(std::size(bench::costly_shapes)); ++shape) {
            for (const std::int64_t cap : {64 << 10, 256 << 10, 1 << 20, 4 << 20, 64 << 20}) {
                family->Args({static_cast<std::int64_t>(reader), shape, cap});
            }
        }
    }
}
BENCHMARK(BM_JsonCostlyShapeAtCap)->Apply(costly_shape_caps)->Iterations(1)->Unit(benchmark::kMillisecond);

// Objects nested `depth` deep, each holding the next first and then members of short texts, as many as fill `bytes`
// between the levels: the shape whose members an ordered map copied whole, nested levels included, at each growth.
// A level takes about twice its bytes, well within the budget: the text reads.
std::string nested_objects(std::size_t bytes, std::size_t depth) {
    std::string text;
    text.reserve(bytes);
    for (std::size_t level = 0; level < depth; ++level) text += "{\"inner\":";
    text += "0";
    const std::size_t level_bytes = (bytes - text.size()) / depth;
    for (std::size_t level = 0; level < depth; ++level) {
        const std::size_t level_end = text.size() + level_bytes;
        for (std::size_t member = 0;; ++member) {
            const std::string next = ",\"m" + std::to_string(member) + "\":\"" + std::string(200, 'x') + '"';
            if (text.size() + next.size() + 1 > level_end) break;
            text += next;
        }
        text += '}';
    }
    return text;
}

// The ordered reader on 120 nested objects filling each cap: time and peak both stay in proportion to the text.
void BM_JsonOrderedNestedObjectsAtCap(benchmark::State& state) {
    const auto cap = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t depth = 120;
    bench::Peak peak;
    for (auto _ : state) {
        peak = bench::peak_of_reading([&] { return nested_objects(cap, depth); },
                                      [](std::string_view text) { return read_with(Reader::ordered, text); });
    }
    report(state, peak, cap, "ordered, 120 nested objects");
}
BENCHMARK(BM_JsonOrderedNestedObjectsAtCap)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(32 << 20)
    ->Arg(64 << 20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
