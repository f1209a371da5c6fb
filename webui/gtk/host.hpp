#pragma once
// The window host: one GtkWindow holding one WebKitWebView whose page is loaded once and then only patched by the
// toolkit's runtime. Runs everything on the GLib main loop of the main thread.
//
//   int main() {
//       webui::gtk::WindowOptions options{.title = "Veltrano 0.1.48", .width = 1420, .height = 940,
//                                         .head = "<style>" + css + "</style>"};
//       webui::gtk::launch(std::move(options), [&](webui::Runtime& rt) { rt.provide(snapshot_rx); },
//                          webui::component(App));   // never returns; closing the window ends the process
//   }
//
// The page: links with target "_blank" go to the URL opener (http and https only); every other navigation away
// from the page is refused; page scripts may write the clipboard (execCommand('copy') fallback).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webui/runtime.hpp"

namespace webui::gtk {

// A window icon: 8-bit RGBA pixels, row by row.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG to RGBA, unscaled. A file that is not whole (cut anywhere before its end chunk, rows missing, a
// critical chunk damaged) is an error, never a partly drawn picture. Scaling is the caller's (GdkPixbuf has no
// Lanczos filter).
base::Result<Icon> decode_image(std::span<const std::uint8_t> bytes);

struct WindowOptions {
    std::string title;
    int width = 1024;   // inner size, logical pixels
    int height = 768;
    std::optional<Icon> icon;
    // Trusted HTML put into the page's head once (the program's stylesheet). Never build it from data.
    std::string head;
    // Opens http(s) addresses for the page's target="_blank" links and webui::open_url; xdg-open when empty.
    std::function<void(const std::string&)> open_url;
    // Runs when closing the window ends the process, once the window is gone from the screen and before the exit:
    // work the program still owes its files finishes here. It bounds its own wait.
    std::function<void()> before_exit;
};

// Prepares GTK once per process: gtk_disable_setlocale() (the process keeps the C locale), then gtk_init_check.
// Fails when there is no display.
base::Status init();

class Window {
public:
    // Needs init(). Builds the window and the web view and starts loading the page; not shown yet.
    explicit Window(WindowOptions options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Runtime& runtime();
    void show();
    // What closing the window does; the default ends the process (flushed, exit status 0).
    void set_on_close(std::function<void()> on_close);

    // ---- for tests and tools ----
    // Runs the main loop until `done()` or the timeout; true when done.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // True once the page has loaded and the queued patches went in.
    bool page_ready() const;
    // Evaluates `js` in the page after everything sent before it, waits for it, and answers its value as JSON.
    base::Result<std::string> eval(const std::string& js,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Writes what the view shows to a PNG file.
    base::Status snapshot_png(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the program's window: init(), the window with `options`, the launch contexts given to `provide`, the root
// component, then the GTK main loop. Never returns: closing the window ends the process. Without a display it
// prints why and exits with status 1.
[[noreturn]] void launch(WindowOptions options, const std::function<void(Runtime&)>& provide, Node root);

}  // namespace webui::gtk
