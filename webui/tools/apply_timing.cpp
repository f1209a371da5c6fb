// Prints how long the WebKit page takes to apply one render's patch of the market-shaped sample page (20 watchlist
// rows and 6 venue cards, every price changed). Starts its own Xvfb when DISPLAY is unset. Run the release build:
//   build/release/webui/webui_apply_timing [rounds]
// The time is taken inside the page (performance.now() around __vt.apply), so it is the page's own work.

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webui/gtk/host.hpp"
#include "webui/gtk/xvfb.hpp"
#include "webui/tools/watchlist_page.hpp"

int main(int argc, char** argv) {
    int rounds = 200;
    if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), rounds);
    auto x = webui::gtk::Xvfb::ensure_display();
    if (!x) {
        std::fprintf(stderr, "%s\n", x.error().to_string().c_str());
        return 1;
    }
    if (auto st = webui::gtk::init(); !st) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        return 1;
    }
    webui::gtk::Window window({.title = "timing", .width = 1420, .height = 940});
    window.set_on_close([] {});
    window.show();
    webui::Signal<webui::sample::PageState> state(webui::sample::prices(0));
    window.runtime().provide(state);
    window.runtime().mount(webui::component(webui::sample::MarketPage));
    if (!window.eval("0")) return 1;
    // The page's clock is coarse (about 1 ms), so the patches are first collected, then applied back to back in one
    // script call, and the total is divided by their number.
    if (!window.eval("{ window.__queued = []; window.__apply = __vt.apply;"
                     " __vt.apply = (ops) => { window.__queued.push(ops); }; 0 }"))
        return 1;
    for (int i = 1; i <= rounds; ++i) {
        state.set(webui::sample::prices(i));
        window.runtime().render_now();
    }
    // First half: the DOM work alone; second half: with style and layout forced after each patch.
    auto r = window.eval(
        "{ const q = window.__queued; const h = q.length >> 1; let t0 = performance.now();"
        "  for (let i = 0; i < h; ++i) window.__apply(q[i]);"
        "  document.body.offsetHeight; const dom = performance.now() - t0; t0 = performance.now();"
        "  for (let i = h; i < q.length; ++i) { window.__apply(q[i]); document.body.offsetHeight; }"
        "  const full = performance.now() - t0; __vt.apply = window.__apply;"
        "  [q.length - h, q.length ? q[q.length - 1].length : 0, full, dom / h] }");
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
        return 1;
    }
    auto out = nlohmann::json::parse(*r);
    auto patches = out[0].get<std::size_t>();
    auto ops = out[1].get<std::size_t>();
    double total_ms = out[2].get<double>();
    if (patches == 0) return 1;
    std::string line = "patch apply in WebKit, with style and layout flushed after each: " + std::to_string(patches) +
                       " patches of " + std::to_string(ops) + " operations, " +
                       webui::sample::fixed(total_ms / static_cast<double>(patches), 3) + " ms per patch (" +
                       webui::sample::fixed(out[3].get<double>(), 3) + " ms without the layout)\n";
    std::fputs(line.c_str(), stdout);
    return 0;
}
