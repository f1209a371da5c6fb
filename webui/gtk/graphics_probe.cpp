#include "webui/gtk/graphics_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.hpp"

namespace webui::gtk {

namespace {

// A driver's or renderer's name is a few dozen bytes; more is not a name.
constexpr std::size_t max_answer = 256;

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
// without 3D, vgem). Loading the driver is the whole cost (with the software rasterizer, LLVM: tens of MiB that never
// leave a process again), so this runs in a child; no GL context is made.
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

}  // namespace

std::optional<std::string> answer_from_child(const std::function<std::optional<std::string>()>& ask,
                                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    base::files::UniqueFd read_end(ends[0]);
    base::files::UniqueFd write_end(ends[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // Never outlive the window, even one that died without reaping us.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        read_end = base::files::UniqueFd();
        std::optional<std::string> answer;
        try {
            answer = ask();
        } catch (...) {
        }
        if (!answer) ::_exit(1);
        const std::string_view text(*answer);
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = ::write(write_end.get(), text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) ::_exit(1);
            done += static_cast<std::size_t>(wrote);
        }
        // No exit handlers: they belong to the window's process, of which this is only a copy.
        ::_exit(0);
    }
    write_end = base::files::UniqueFd();

    // The child's end closes only when it exits, so end of file means it is done (or died).
    std::string text;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
        } else if (text.size() < max_answer) {
            text.append(buffer, std::min(static_cast<std::size_t>(got), max_answer - text.size()));
        }
    }
    // Late or stuck: killed, and reaped below like one that answered, so no zombie stays behind.
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return std::nullopt;
    return text;
}

GraphicsFacts gather_graphics_facts(std::chrono::milliseconds probe_limit) {
    GraphicsFacts facts;
    facts.disable_compositing = env("WEBKIT_DISABLE_COMPOSITING_MODE");
    facts.force_compositing = env("WEBKIT_FORCE_COMPOSITING_MODE");
    facts.render_node = has_render_node();
    if (needs_renderer(facts)) facts.renderer = answer_from_child(egl_driver_name, probe_limit);
    return facts;
}

}  // namespace webui::gtk
