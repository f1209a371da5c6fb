#pragma once
// What this machine says about its OpenGL, for webui::choose_drawing: WebKit's switches from the environment, whether
// a GPU render node exists, and, only when those leave it open, the driver EGL loads for that node.

#include <chrono>

#include "webui/drawing.hpp"

namespace webui::gtk {

// A file check decides most machines. The EGL question runs only when a render node exists and no WebKit switch is
// set; it loads the driver without creating a GL context, and is given up after `probe_limit` (a hung or slow driver
// leaves the renderer unknown, and WebKit's default stays).
GraphicsFacts gather_graphics_facts(std::chrono::milliseconds probe_limit);

}  // namespace webui::gtk
