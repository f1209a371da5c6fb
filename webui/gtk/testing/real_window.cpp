/*
 * Drives one loaded window for tests and tools. open brings up a display and GTK, builds the
 * window, runs before_show and waits for the page to load. js renders pending work, then evaluates
 * the snippet; a failure goes to report and answers "". js_json and body_html build on js.
 * settle_until keeps the main loop turning with a render each turn, and screenshot settles before
 * the view is written out.
 */
#include "webui/gtk/testing/real_window.hpp"

#include <cstdio>

namespace webui::gtk::testing {

using namespace std::chrono_literals;

base::Result<std::unique_ptr<RealWindow>> RealWindow::open(Options options) {
    auto xvfb = Xvfb::ensure_display();
    if (!xvfb) return base::fail(std::move(xvfb.error()).context("starting a display"));
    if (auto st = init(); !st) return base::fail(std::move(st.error()));
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<RealWindow> real(new RealWindow(std::move(*xvfb), std::move(options.on_failure)));
    real->window_ = std::make_unique<Window>(std::move(options.window));
    // Replaces the default, which would end the process.
    real->window_->set_on_close([] {});
    if (options.before_show) options.before_show(real->runtime());
    real->window_->show();
    Window& window = *real->window_;
    if (!window.wait_until([&] { return window.page_ready(); }, options.load_timeout))
        return base::fail("the page never loaded");
    return real;
}

RealWindow::RealWindow(std::optional<Xvfb> xvfb, std::function<void(const std::string&)> on_failure)
    : xvfb_(std::move(xvfb)), on_failure_(std::move(on_failure)) {}

// Destroys the window first, while the display it draws on still exists.
RealWindow::~RealWindow() { window_.reset(); }

void RealWindow::report(const std::string& what) const {
    if (on_failure_) {
        on_failure_(what);
    } else {
        std::fprintf(stderr, "%s\n", what.c_str());
    }
}

std::string RealWindow::js(const std::string& code) {
    runtime().render_now();
    // The newline keeps a trailing // comment in the snippet from swallowing the closing brace.
    auto r = window_->eval("{" + code + "\n}", expected_within);
    if (!r) {
        report(r.error().to_string() + "\n  in: " + code);
        return std::string();
    }
    return *r;
}

nlohmann::json RealWindow::js_json(const std::string& code) {
    const std::string text = js(code);
    // js answers "" only after a failure, since any JSON value is at least one character.
    if (text.empty()) return nullptr;
    return nlohmann::json::parse(text);
}

std::string RealWindow::body_html() {
    const auto html = js_json("document.body.innerHTML");
    return html.is_string() ? html.get<std::string>() : std::string();
}

bool RealWindow::settle_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return window_->wait_until(
        [&] {
            // Rendering each turn sends the patches caused by page messages back to the page.
            runtime().render_now();
            return done();
        },
        timeout);
}

// done never holds, so this always runs the whole span.
void RealWindow::settle_for(std::chrono::milliseconds span) { settle_until([] { return false; }, span); }

base::Status RealWindow::screenshot(const std::filesystem::path& path) {
    settle_for(300ms);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    return window_->snapshot_png(path.string(), expected_within);
}

}  // namespace webui::gtk::testing

// WebKit, fontconfig, GIO and D-Bus keep process-lifetime allocations that LeakSanitizer would report in every
// program that opens a real window.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk\nleak:libdbus-1.so\nleak:libglib-2.0.so\n"
           "leak:libwebkit2gtk\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libgio-2.0.so\n";
}
