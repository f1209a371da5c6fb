// Rendering the market-shaped page (20 watchlist rows, 6 venue cards) after every price changed: the components'
// renders, the keyed diff and the patch text the page receives. Target: at most 300 µs median.

#include <benchmark/benchmark.h>

#include "bench/script_text_page.hpp"
#include "webui/memory/virtual_loop.hpp"
#include "webui/runtime.hpp"
#include "webui/tools/watchlist_page.hpp"

namespace {

using veltrano::bench::ScriptTextPage;

void BM_RenderDiff_watchlist20(benchmark::State& state) {
    webui::memory::VirtualLoop loop;
    ScriptTextPage page;
    webui::Runtime rt(loop, page);
    webui::Signal<webui::sample::PageState> prices(webui::sample::prices(0));
    rt.provide(prices);
    rt.mount(webui::component(webui::sample::MarketPage));
    std::vector<webui::sample::PageState> states;
    for (int i = 1; i <= 64; ++i) states.push_back(webui::sample::prices(i));
    std::size_t i = 0;
    for (auto _ : state) {
        prices.set(states[i++ % states.size()]);
        loop.run_until_idle();  // runs the render pass the write scheduled
    }
    state.counters["patch_ops"] = static_cast<double>(page.ops);
}
BENCHMARK(BM_RenderDiff_watchlist20)->Name("BM_RenderDiff/watchlist20")->Unit(benchmark::kMicrosecond);

}  // namespace
