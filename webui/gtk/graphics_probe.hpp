#pragma once
// What this machine says about its OpenGL, for webui::choose_drawing: WebKit's switches from the environment, whether
// a GPU render node exists, and, only when those leave it open, the driver EGL loads for that node.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "webui/drawing.hpp"

namespace webui::gtk {

// A file check decides most machines. The EGL question runs only when a render node exists and no WebKit switch is
// set; it runs in a child process (answer_from_child), so the driver it loads never enters this one, and is given up
// after `probe_limit` (a hung or slow driver leaves the renderer unknown, and WebKit's default stays).
GraphicsFacts gather_graphics_facts(std::chrono::milliseconds probe_limit);

// Runs `ask` in a forked child (no exec: it runs this process's code) and answers what it answered: nullopt when it
// answered nothing or an empty text, ended any other way than by answering, or had not answered `limit` after the
// call (it is then killed). Only the first 256 bytes of an answer count. The child is reaped before this returns, and
// dies with the forking thread. A fork copies only the calling thread, and a lock another thread held at that
// moment stays held in the child: call it before starting threads where `ask` takes locks (loading libraries, memory
// or stdio in some libraries); the limit bounds a child that is stuck on one all the same.
std::optional<std::string> answer_from_child(const std::function<std::optional<std::string>()>& ask,
                                             std::chrono::milliseconds limit);

}  // namespace webui::gtk
