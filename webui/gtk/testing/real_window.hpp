#pragma once
// A real window for tests and tools: a private Xvfb when there is no display, GTK, one webui::gtk::Window whose page
// has loaded, and the helpers that drive it (page scripts, waits that keep the main loop and the renders going,
// screenshots). One per process: the web process starts once and every test or measurement shares it.
//
//   auto opened = RealWindow::open({.window = {.title = "bench", .width = 900, .height = 640},
//                                   .before_show = [](webui::Runtime& rt) { rt.mount(webui::component(Root)); }});
//   RealWindow& w = **opened;
//   w.settle_until([&] { return w.js_json("document.querySelectorAll('li').length") == 3; });
//
// GoogleTest executables use it through real_window_gtest.hpp.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "webui/gtk/host.hpp"
#include "webui/gtk/xvfb.hpp"
#include "webui/runtime.hpp"

namespace webui::gtk::testing {

// Deadlines for things expected to happen: a loaded machine only slows a passing run down.
inline constexpr std::chrono::milliseconds expected_within = std::chrono::seconds(30);

class RealWindow {
public:
    struct Options {
        WindowOptions window;
        // Runs once the window exists and before it is shown: contexts to provide, the root to mount, GTK settings
        // the first render should see.
        std::function<void(Runtime&)> before_show;
        std::chrono::milliseconds load_timeout = expected_within;
        // Told about every page script that failed or timed out (tests make it a test failure); stderr when empty.
        std::function<void(const std::string&)> on_failure;
    };

    // Starts a private Xvfb unless DISPLAY is set, initialises GTK, builds the window (closing it does nothing),
    // runs `before_show`, shows it and waits until the page has loaded.
    static base::Result<std::unique_ptr<RealWindow>> open(Options options);

    ~RealWindow();
    RealWindow(const RealWindow&) = delete;
    RealWindow& operator=(const RealWindow&) = delete;

    Window& window() { return *window_; }
    Runtime& runtime() { return window_->runtime(); }

    // Renders what is pending, then evaluates `code` in the page after every patch sent so far and answers its
    // value as JSON text. The code runs as a block, so each snippet's const names stay its own; its last expression
    // is the value. A failure goes to `on_failure` and answers "".
    std::string js(const std::string& code);
    // The same, parsed; null after a failure.
    nlohmann::json js_json(const std::string& code);
    std::string body_html();

    // Runs the main loop, rendering as it goes, so page messages reach the runtime and the renders they cause reach
    // the page; true once `done()` holds, false at the deadline.
    bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = expected_within);
    // Keeps the loop and the renders going for a while (lets the view paint, lets something that must not happen
    // have its chance).
    void settle_for(std::chrono::milliseconds span);

    // Lets the view paint, then writes what it shows to a PNG file.
    base::Status screenshot(const std::filesystem::path& path);

private:
    RealWindow(std::optional<Xvfb> xvfb, std::function<void(const std::string&)> on_failure);
    void report(const std::string& what) const;

    std::optional<Xvfb> xvfb_;  // declared first: the window goes before its display
    std::unique_ptr<Window> window_;
    std::function<void(const std::string&)> on_failure_;
};

}  // namespace webui::gtk::testing
