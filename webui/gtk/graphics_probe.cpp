#include "webui/gtk/graphics_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace webui::gtk {

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool has_render_node() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/dev/dri", ec);
    if (ec) return false;
    for (const auto& entry : it) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

bool has_extension(const char* list, std::string_view name) {
    if (!list) return false;
    for (std::string_view rest(list); !rest.empty();) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// The driver Mesa loads for a display without a window system: the one WebKit's web process renders with. Mesa
// picks the render node's driver, or its software rasterizer ("swrast") when that driver cannot run (a virtual GPU
// without 3D, vgem). Loading the driver is the whole cost; no GL context is made.
std::optional<std::string> egl_driver_name() {
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
        return std::nullopt;
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    if (!eglInitialize(display, nullptr, nullptr)) return std::nullopt;
    std::optional<std::string> name;
    if (has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
        auto driver_name =
            reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
        const char* text = driver_name ? driver_name(display) : nullptr;
        if (text && *text) name = text;
    }
    eglTerminate(display);
    eglReleaseThread();
    return name;
}

// Asks EGL on a thread of its own so that a slow or hung driver costs the window at most `limit`.
std::optional<std::string> driver_name_within(std::chrono::milliseconds limit) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready_cv;
        bool ready = false;
        std::optional<std::string> name;
    };
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer] {
            std::optional<std::string> name;
            try {
                name = egl_driver_name();
            } catch (...) {
            }
            std::lock_guard lock(answer->mutex);
            answer->name = std::move(name);
            answer->ready = true;
            answer->ready_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(answer->mutex);
    if (!answer->ready_cv.wait_for(lock, limit, [&] { return answer->ready; })) return std::nullopt;
    return answer->name;
}

}  // namespace

GraphicsFacts gather_graphics_facts(std::chrono::milliseconds probe_limit) {
    GraphicsFacts facts;
    facts.disable_compositing = env("WEBKIT_DISABLE_COMPOSITING_MODE");
    facts.force_compositing = env("WEBKIT_FORCE_COMPOSITING_MODE");
    facts.render_node = has_render_node();
    if (needs_renderer(facts)) facts.renderer = driver_name_within(probe_limit);
    return facts;
}

}  // namespace webui::gtk
