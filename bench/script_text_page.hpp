#pragma once
// A page for render benchmarks that only turns each patch into the script text the WebKit page would get.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "webui/patch.hpp"
#include "webui/runtime.hpp"

namespace veltrano::bench {

class ScriptTextPage final : public webui::PageBridge {
public:
    void apply(const webui::Patch& patch) override {
        std::string json = patch.to_json();
        ops = patch.ops.size();
        benchmark::DoNotOptimize(json);
    }
    void run_script(std::uint64_t, const std::string&) override {}
    void close_channel(std::uint64_t) override {}
    std::size_t ops = 0;  // operations of the last patch
};

}  // namespace veltrano::bench
