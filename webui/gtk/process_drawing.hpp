#pragma once
// How this process's pages are drawn, decided once, and a start of GTK that leaves the OpenGL drivers unloaded where
// nothing in this process draws with OpenGL.
//
//   const webui::DrawingChoice& drawing = webui::gtk::page_drawing();
//   webui::gtk::init_for(drawing);   // at the program's start, before it starts threads of its own

#include "base/error.hpp"
#include "webui/drawing.hpp"

namespace webui::gtk {

// choose_drawing over this machine's facts (gather_graphics_facts), decided at the first call and kept: every window
// of the process draws the same way. Where a render node leaves the choice to the driver, the first call asks EGL in
// a forked child: make it before the program starts threads of its own, as init_for's caller does anyway.
const DrawingChoice& page_drawing();

// init(), for a process whose pages are drawn as `drawing` says. Where WebKit does not composite (`composited` is
// false) the web process paints the page into shared memory and this process copies it to the window with cairo,
// yet GTK (GLX) and WebKit's side of the window (EGL) would still open OpenGL here and load its driver: on a machine
// without a GPU, Mesa's software rasterizer and LLVM, about 50 MiB resident. So GTK starts with its OpenGL disabled
// (GDK_GL=disable) and EGL reads an empty list of drivers; each reads its variable once per process, and both are put
// back at once, so the web process (started later) and the programs the window opens see the environment as it was.
// Changing the environment races with any thread reading it: call this before the program starts threads of its own,
// and before anything else has started GTK or EGL here (then it is only init()).
base::Status init_for(const DrawingChoice& drawing);

}  // namespace webui::gtk
