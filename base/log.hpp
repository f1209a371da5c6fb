#pragma once
// Levelled logging with one target per module ("veltrano_core::feeds") and a filter in the `VELTRANO_LOG` variable
// ("info,veltrano_core::feeds=debug": a default level, then levels per target; a target's level also covers the
// targets below it, "veltrano_core" covers "veltrano_core::feeds").
//
// The header is light: spdlog and its sinks stay in log.cpp. Until `init` runs, lines go to standard error at the
// "info" default.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base::log {

enum class Level { trace, debug, info, warn, error, off };

enum class Sink { standard_output, standard_error };

// Sets up the process's logging: the default filter ("info" for the window, "warn" for the tool server), overridden by
// `VELTRANO_LOG` when set, and where lines go. Call once, first thing; a second call replaces the first.
void init(std::string_view default_filter, Sink sink);

// Whether a line of this level for this target passes the filter.
bool enabled(std::string_view target, Level level);

// Writes one line (the text is not a format string).
void write(std::string_view target, Level level, std::string_view text);

// Flushes every sink (before _Exit).
void flush();

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::trace)) write(target, Level::trace, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::debug)) write(target, Level::debug, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::info)) write(target, Level::info, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::warn)) write(target, Level::warn, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::error)) write(target, Level::error, fmt::format(format, std::forward<Args>(args)...));
}

// Caps outside text quoted into a log line or message: at most `max_chars` characters (UTF-8 aware, "…" appended when
// cut), control characters replaced by a space.
std::string cap_outside_text(std::string_view text, std::size_t max_chars = 300);

// Records every line written while it lives, whatever the filter says (tests). Captures nest; thread-safe.
class Capture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string text;
    };
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    // Whether a line of this level and target contains the text.
    bool contains(Level level, std::string_view target, std::string_view text) const;

private:
    struct State;
    State* state_;
};

}  // namespace base::log
