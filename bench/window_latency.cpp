// Tick to page: how long a venue's price change takes to show in the window. Target: p95 at most 300 ms.
//
// The program as it starts (veltrano::window::start() with a temporary HOME, the root component in a real WebKit
// window under a private Xvfb) against five loopback exchanges streaming their books every 250 ms; every other host
// is refused. Each sample changes Binance's SOL bid on the fake and waits until the Binance card's bid shows the new
// text. The whole path is measured: the fake's websocket push, the feed, the engine, the market actor's 50 ms
// snapshot, the window's 100 ms poll, the render and the patch in the page.
//
// Timing: the program's clock when the price is set; the page's clock (Date.now(), the same wall clock) when a
// MutationObserver sees the new text in the DOM, and again in the next animation frame (painted). The observer only
// reads the card's text; the tool reads the page's records every 20 ms with a script evaluation that forces no
// render. Samples start at uneven moments, so they fall on every phase of the snapshot and poll periods.
//
//   build/release/bench/veltrano_window_latency [samples]     (default 100; starts its own Xvfb without DISPLAY)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/app.hpp"
#include "src/app.hpp"
#include "src/components/components.hpp"
#include "src/kit/http.hpp"
#include "src/window.hpp"
#include "tests/peers/loopback_world.hpp"
#include "veltrano/version.hpp"
#include "webui/gtk/testing/real_window.hpp"

namespace {

using namespace std::chrono_literals;
using veltrano::test_peers::LoopbackWorld;
using veltrano::test_peers::VenueStyle;
using webui::gtk::testing::RealWindow;

// Installed once; each sample arms it with the text to wait for. Reading one card's text per batch of mutations.
constexpr const char* observer_script = R"JS(
window.__latency = {expect: null, dom: null, frame: null};
const binanceBid = () => {
  const card = [...document.querySelectorAll('.venues .venue')]
      .find(c => (c.querySelector('h2') || {}).textContent === 'Binance');
  return card ? card.querySelector('.px.bid').textContent : null;
};
new MutationObserver(() => {
  const l = window.__latency;
  if (l.expect === null || l.dom !== null || binanceBid() !== l.expect) return;
  l.dom = Date.now();
  requestAnimationFrame(() => { l.frame = Date.now(); });
}).observe(document.body, {subtree: true, childList: true, characterData: true});
binanceBid()
)JS";

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Summary {
    std::size_t count = 0;
    double median = 0, p95 = 0, max = 0, min = 0;
};

Summary summarise(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(i, values.size() - 1)];
    };
    s.median = at(0.5);
    s.p95 = at(0.95);
    s.min = values.front();
    s.max = values.back();
    return s;
}

void print(const char* what, const Summary& s) {
    std::printf("%-26s count %zu  median %.1f ms  p95 %.1f ms  max %.1f ms  (min %.1f ms)\n", what, s.count, s.median,
                s.p95, s.max, s.min);
}

std::optional<base::testing::TempHome> g_home;

// The market-data thread and the web process are left running, as in the program: end without unwinding, once the
// temporary HOME is gone.
[[noreturn]] void end(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    g_home.reset();
    std::_Exit(status);
}

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "window_latency: %s\n", why.c_str());
    end(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;

    g_home.emplace();
    ::setenv("DISABLE_UPDATE_CHECK", "1", 1);
    LoopbackWorld world(250ms);
    desktop_kit::app::init({"veltrano", "Veltrano", veltrano::version, "quintaro", veltrano::kit::http});
    auto launch = veltrano::window::start();
    launch.options.open_url = [](const std::string&) {};
    auto opened = RealWindow::open({.window = std::move(launch.options), .before_show = [&](webui::Runtime& rt) {
                                        launch.provide(rt);
                                        rt.mount(webui::component(veltrano::App));
                                    }});
    if (!opened) give_up(opened.error().to_string());
    RealWindow& w = **opened;

    // The default watchlist follows SOL; wait for the fakes' first prices on its cards.
    const bool priced = w.settle_until([&] {
        return w.js_json("[...document.querySelectorAll('.venues .px.bid')]"
                         ".some(e => e.textContent.includes('85.1'))") == true;
    });
    if (!priced) give_up("the venue cards never showed the fakes' prices");
    auto& binance = world.venue(VenueStyle::binance);
    std::string market;
    for (const auto& m : binance.subscribed(binance.sessions() - 1))
        if (m.find("SOL") != std::string::npos || m.find("sol") != std::string::npos) market = m;
    if (market.empty()) give_up("the Binance fake has no SOL subscription");
    if (w.js_json(observer_script).is_null()) give_up("the Binance card has no bid");

    std::vector<double> dom, frame;
    std::size_t missed = 0;
    std::uint32_t jitter = 12345;
    for (int i = 0; i < samples; ++i) {
        // Uneven gaps (0 to 150 ms) so the changes land on every phase of the 50 ms snapshots and the 100 ms poll.
        jitter = jitter * 1103515245u + 12345u;
        w.window().wait_until([] { return false; }, std::chrono::milliseconds((jitter >> 16) % 151));

        const double bid = 85.11 + 0.01 * (i % 7);  // never the previous sample's price
        const std::string expect = veltrano::components::fmt_price(bid);
        if (!w.window().eval("window.__latency = {expect: " + nlohmann::json(expect).dump() +
                             ", dom: null, frame: null}; 0"))
            give_up("the page stopped answering");
        const double changed_at = wall_ms();
        binance.set_book(market, bid, bid + 0.02);
        binance.push_books();

        nlohmann::json seen;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            w.window().wait_until([] { return false; }, 20ms);
            auto r = w.window().eval("[window.__latency.dom, window.__latency.frame]");
            if (!r) give_up("the page stopped answering: " + r.error().to_string());
            seen = nlohmann::json::parse(*r);
            if (!seen[0].is_null() && !seen[1].is_null()) break;
        }
        if (seen.is_null() || seen[0].is_null()) {
            ++missed;
            continue;
        }
        dom.push_back(seen[0].get<double>() - changed_at);
        if (!seen[1].is_null()) frame.push_back(seen[1].get<double>() - changed_at);
    }

    std::printf("tick to page, %d price changes on one venue (Binance SOL bid), fakes streaming every 250 ms\n",
                samples);
    print("in the DOM:", summarise(dom));
    print("next animation frame:", summarise(frame));
    if (missed) std::printf("not shown within 5 s: %zu\n", missed);
    end(missed ? 1 : 0);
}
