#pragma once
// Window mode: everything the program sets up before the window opens, and the launch.
//
//   veltrano::window::run();   // never returns: closing the window ends the process
//
// Tests build their own window from the same start:
//   auto launch = veltrano::window::start();
//   webui::gtk::Window w(std::move(launch.options));
//   launch.provide(w.runtime());
//   w.runtime().mount(webui::component(veltrano::App));

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "webui/gtk/host.hpp"
#include "webui/runtime.hpp"

namespace veltrano::window {

inline constexpr int width = 1420;
inline constexpr int height = 940;

struct Launch {
    webui::gtk::WindowOptions options;
    // Gives the window the market-snapshot, trade-state and scan-snapshot receivers, the trade-command and the
    // market-command senders, then the snapshot poll's period (longer where the page is not composited).
    std::function<void(webui::Runtime&)> provide;
};

// Installs the logger (standard output, "info" unless VELTRANO_LOG says otherwise), loads the trade settings, builds
// the Jupiter access and the engine settings, logs the start-up line, creates the five channels and starts the
// "market-data" thread, then logs the snapshot poll's period, which follows how the page is drawn
// (webui::gtk::page_drawing). A thread that cannot be started ends the process with status 1.
Launch start();

// The window's title: the app's name and version.
std::string title();

// Start, then the window with the root component. Never returns.
[[noreturn]] void run();

}  // namespace veltrano::window
