// The strict JSON reader on the shapes whose cost once grew with the square of their size: an array of many small
// objects, and one object of many members in the reader that keeps member order. Read the items-per-second counter:
// for the array, the rate at 1,000,000 objects must stay within half of the rate at 10,000. The object of a million
// members stays linear too, but its name index outgrows the processor's caches, so its rate drops further. These read
// without a memory budget: a million objects take more than the default allows.
//
// Then the memory a text of each costly shape takes, filling each cap our sources have, with the default budget. Read
// the peak_growth_MiB counter: the most the process grew over its size before the text was made, the text included.
// Target: under 256 MiB at every cap, the 64 MiB of a reply without a cap of its own included.
//
// A warm-up pass first lets the large cases reuse the heap they grew, as the small ones do from their second iteration
// on, and the allocator is told to keep what is freed rather than give it back to the kernel after every iteration:
// the first touch of a few hundred megabytes of new pages is the kernel's cost, not the reader's, and on a loaded
// machine it swamps everything else.

#include <cstdint>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <string>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "base/json.hpp"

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

// The costly shapes: each element takes far more memory than its bytes.
struct Shape {
    std::string_view open, element, close;
};
constexpr Shape shapes[] = {
    {"[", "{}", "]"}, {"[", "[]", "]"}, {"[", "\"\"", "]"}, {"[", "0", "]"}, {"[", "[0]", "]"}, {"[", "{\"a\":0}", "]"},
    {"{", "\"#\":0", "}"},  // "#" is the member's number: names must differ
};

std::string filling(const Shape& shape, std::size_t bytes) {
    std::string text(shape.open);
    text.reserve(bytes);
    const auto mark = shape.element.find('#');
    for (std::size_t i = 0;; ++i) {
        std::string element(shape.element);
        if (mark != std::string_view::npos) element.replace(mark, 1, std::to_string(i));
        if (text.size() + element.size() + 1 + shape.close.size() > bytes) break;
        if (i > 0) text += ',';
        text += element;
    }
    return text.append(shape.close);
}

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
std::size_t status_kib(std::string_view name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::stoul(line.substr(name.size() + 1));
        }
    }
    return 0;
}

struct Peak {
    double growth_mib = -1;
    bool read = false;
};

// Makes and reads the text in a child process of its own, whose peak size starts where the parent stood: the growth
// is what the text and its reading took, and nothing the parent allocated before or after counts.
Peak peak_of_reading(const Shape& shape, std::size_t cap) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the present size
        const std::size_t before = status_kib("VmRSS");
        Peak peak;
        {
            const std::string text = filling(shape, cap);
            peak.read = base::json::parse(text, base::json::Duplicates::refuse_if_read).has_value();
        }
        peak.growth_mib = static_cast<double>(status_kib("VmHWM") - before) / 1024;
        (void)!::write(pipe_ends[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    Peak peak;
    if (child < 0 || ::read(pipe_ends[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = {};
    ::close(pipe_ends[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return peak;
}

void BM_JsonCostlyShapeAtCap(benchmark::State& state) {
    const Shape& shape = shapes[state.range(0)];
    const auto cap = static_cast<std::size_t>(state.range(1));
    Peak peak;
    for (auto _ : state) peak = peak_of_reading(shape, cap);
    if (peak.growth_mib < 0) state.SkipWithError("the child process failed");
    state.SetLabel(std::string(shape.open) + std::string(shape.element) + (peak.read ? " read" : " refused"));
    state.counters["cap_KiB"] = static_cast<double>(cap) / 1024;
    state.counters["peak_growth_MiB"] = peak.growth_mib;
}
// The caps: a notice (64 KiB), the update feed (256 KiB), the dismissed list, Jupiter's and the venues' replies in the
// market (1 MiB), trading's replies and the watchlist (4 MiB), the scanner's lists (8 MiB), and the HTTP client's and
// file reader's own (64 MiB).
void costly_shape_caps(benchmark::internal::Benchmark* bench) {
    for (std::int64_t shape = 0; shape < static_cast<std::int64_t>(std::size(shapes)); ++shape) {
        for (const std::int64_t cap : {64 << 10, 256 << 10, 1 << 20, 4 << 20, 8 << 20, 64 << 20}) {
            bench->Args({shape, cap});
        }
    }
}
BENCHMARK(BM_JsonCostlyShapeAtCap)->Apply(costly_shape_caps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
