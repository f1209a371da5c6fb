/*
 * Opens a shared library with every symbol bound at load, and logs a warning naming the
 * unavailable feature with dlerror's reason when opening or a lookup fails.
 */
#include "base/net/library_loader.hpp"

#include <string>

#include "base/log.hpp"

namespace base::net {

namespace {

constexpr std::string_view log_target = "base::net";

// dlerror's text, which is null when the loader has nothing to say.
std::string loader_error() {
    // dlerror reports the latest failure once and then clears it, so this must run before any
    // other dl call.
    const char* text = ::dlerror();
    return text != nullptr ? text : "no reason given";
}

}  // namespace

void* open_library(const LoadedLater& library) {
    void* handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        log::warn(log_target, "{} is unavailable: cannot load {}: {}", library.feature, library.name, loader_error());
    return handle;
}

void report_missing_function(const LoadedLater& library) {
    log::warn(log_target, "{} is unavailable: {} lacks a function: {}", library.feature, library.name,
              loader_error());
}

}  // namespace base::net
