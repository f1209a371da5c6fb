#include "webui/gtk/process_drawing.hpp"

#include <EGL/egl.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "webui/gtk/graphics_probe.hpp"
#include "webui/gtk/host.hpp"

namespace webui::gtk {

namespace {

// How long the choice may wait for EGL to name the driver (only machines with a render node ask). Mesa's software
// rasterizer brings LLVM, which a busy machine (or a build with sanitizers) takes several hundred milliseconds to
// load; a driver that is stuck costs this once, at start-up, and leaves WebKit's default.
constexpr std::chrono::milliseconds graphics_probe_limit{5000};

// Sets an environment variable for the object's life and puts back what was there before.
class TemporaryVariable {
public:
    TemporaryVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        ::setenv(name, value, 1);
    }
    ~TemporaryVariable() {
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TemporaryVariable(const TemporaryVariable&) = delete;
    TemporaryVariable& operator=(const TemporaryVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};

}  // namespace

const DrawingChoice& page_drawing() {
    static const DrawingChoice choice = choose_drawing(gather_graphics_facts(graphics_probe_limit));
    return choice;
}

base::Status init_for(const DrawingChoice& drawing) {
    if (drawing.composited) return init();
    // GDK reads GDK_GL while GTK starts. libglvnd's EGL reads its vendor list (an empty one names no driver) at its
    // first call, which this query is.
    const TemporaryVariable gdk_gl("GDK_GL", "disable");
    const TemporaryVariable egl_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "");
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    return init();
}

}  // namespace webui::gtk
