// The kit's chrome during an install: one progress tick of the banner strip with the header and toolbar mounted.
// The patch must carry the one changed text, never a stylesheet again.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "desktop-kit/src/self_update.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "desktop-kit/src/ui/header.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/virtual_loop.hpp"
#include "webui/patch.hpp"
#include "webui/runtime.hpp"

namespace {

namespace banners = desktop_kit::ui::banners;
namespace header = desktop_kit::ui::header;

// Turns each patch into the script text the WebKit page would get, and notes whether any stylesheet went along.
class ChromePage final : public webui::PageBridge {
public:
    void apply(const webui::Patch& patch) override {
        std::string json = patch.to_json();
        ops = patch.ops.size();
        if (json.find(".kit-") != std::string::npos) ++stylesheet_patches;
        benchmark::DoNotOptimize(json);
    }
    void run_script(std::uint64_t, const std::string&) override {}
    void close_channel(std::uint64_t) override {}
    std::size_t ops = 0;
    std::size_t stylesheet_patches = 0;
};

webui::Node Chrome() {
    auto state = webui::use_context<banners::BannerState>();
    return webui::fragment({
        webui::component(header::Header,
                         header::HeaderProps{.on_settings = webui::Handler([] {}), .on_mcp = webui::Handler([] {})}),
        webui::component(header::Toolbar, header::ToolbarProps{webui::el("div").cls("kit-tabs").text("Market").build()}),
        webui::component(banners::Strip, banners::StripProps{state, banners::BannersProps{.report_updates = true}}),
        webui::el("main").text("The app's page."),
    });
}

void BM_RenderDiff_banner_progress(benchmark::State& state) {
    webui::memory::VirtualLoop loop;
    ChromePage page;
    webui::Runtime rt(loop, page);
    banners::BannerState banner;
    banner.update.set(desktop_kit::update_check::UpdateInfo{"0.2.0", "v0.2.0", "https://orvane.example/V.dmg", "ab"});
    banner.can_install.set(true);
    banner.stage.set(desktop_kit::self_update::Stage(desktop_kit::self_update::Downloading{0}));
    rt.provide(banner);
    rt.mount(webui::component(Chrome));
    page.stylesheet_patches = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        bytes += 100'000;  // one tenth of a MB: the shown text changes on every tick
        banner.stage.set(desktop_kit::self_update::Stage(desktop_kit::self_update::Downloading{bytes}));
        loop.run_until_idle();
    }
    state.counters["patch_ops"] = static_cast<double>(page.ops);
    state.counters["stylesheet_patches"] = static_cast<double>(page.stylesheet_patches);
}
BENCHMARK(BM_RenderDiff_banner_progress)->Name("BM_RenderDiff/banner_progress")->Unit(benchmark::kMicrosecond);

}  // namespace
