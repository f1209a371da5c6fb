// Prints how long the WebKit page takes to apply one render's patch of the market-shaped sample page (20 watchlist
// rows and 6 venue cards, every price changed). Starts its own Xvfb when DISPLAY is unset. Run the release build:
//   build/release/webui/webui_apply_timing [rounds]
// The time is taken inside the page (performance.now() around __vt.apply), so it is the page's own work.

#include <algorithm>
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
    // Time every apply inside the page.
    if (!window.eval("window.__times = []; const a = __vt.apply; __vt.apply = (ops) => {"
                     " const t0 = performance.now(); a(ops); document.body.offsetHeight;"
                     " window.__times.push([performance.now() - t0, ops.length]); }; 0"))
        return 1;
    for (int i = 1; i <= rounds; ++i) {
        state.set(webui::sample::prices(i));
        window.runtime().render_now();
        window.wait_until([] { return false; }, std::chrono::milliseconds(2));
    }
    auto r = window.eval("window.__times");
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
        return 1;
    }
    auto times = nlohmann::json::parse(*r);
    std::vector<double> ms;
    std::size_t ops = 0;
    for (auto& t : times) {
        ms.push_back(t[0].get<double>());
        ops = t[1].get<std::size_t>();
    }
    if (ms.empty()) return 1;
    std::sort(ms.begin(), ms.end());
    std::printf("patch apply in WebKit (incl. style+layout flush): %zu patches of %zu ops, median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                ms.size(), ops, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
    return 0;
}
