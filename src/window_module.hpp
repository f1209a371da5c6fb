#pragma once
// The window lives in a module of its own, beside the executable, so that the tool server's process never maps
// WebKitGTK, GTK and the hundred-odd libraries they bring: the executable carries everything that runs without a
// window and exports it, the module carries the window's code and binds to the executable for the rest.
//
//   veltrano::window_module::run();   // in window mode, after the identity record is set; never returns

// The module's one export: the window mode's start (window::run), under a name that dlsym finds.
extern "C" [[noreturn]] void veltrano_window_run();

namespace veltrano::window_module {

// Loads the module from the executable's own folder and runs the window from it. When the module cannot be found or
// loaded, says so on standard error ("veltrano: could not open the window: ...") and ends the process with status 1.
[[noreturn]] void run();

}  // namespace veltrano::window_module
