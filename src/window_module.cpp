#include "src/window_module.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <dlfcn.h>
#include <unistd.h>

namespace veltrano::window_module {

namespace {

namespace fs = std::filesystem;

// Written straight to the descriptor: in window mode no logger exists yet.
[[noreturn]] void fail(const std::string& why) {
    const std::string line = "veltrano: could not open the window: " + why + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    std::_Exit(1);
}

}  // namespace

void run() {
    // Beside the executable that is running, wherever it was started from (a relative path, a symlink, PATH).
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) fail("cannot find the running executable (/proc/self/exe): " + error.message());
    const fs::path module = executable.parent_path() / VELTRANO_WINDOW_MODULE;

    // Every symbol bound now: a module from another build fails here with the missing name, not later mid-window.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(::dlerror());
    auto* start = reinterpret_cast<decltype(&veltrano_window_run)>(::dlsym(handle, "veltrano_window_run"));
    if (start == nullptr) fail(module.string() + " has no veltrano_window_run");
    start();
    std::abort();  // the window's start never returns
}

}  // namespace veltrano::window_module
