/*
 * Reads environment variables the way a login session sets them. login_shell picks the user's
 * shell, login_vars builds one printf per requested name, run executes the script with -lc under a
 * 3 s limit, and parse_vars keeps only the NAME=value lines asked for. Any failure gives an empty
 * map rather than an error.
 */
#include "desktop-kit/src/shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/process.hpp"
#include "base/utf8.hpp"

namespace desktop_kit::shell {

namespace {

constexpr std::chrono::milliseconds limit{3'000};

bool is_identifier(std::string_view name) {
    // Only names matching [A-Za-z_][A-Za-z0-9_]* pass, so each can go into the script unquoted.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::string login_shell() {
    // $SHELL wins when set, non-empty and valid UTF-8; otherwise the passwd entry's shell is used,
    // and failing that /bin/sh.
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0' && base::utf8::is_valid(shell)) {
        return shell;
    }
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no size (-1), in which case a 16 KiB buffer is used.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_shell != nullptr && *found->pw_shell != '\0') {
        return found->pw_shell;
    }
    return "/bin/sh";
}

std::optional<std::string> run(std::string_view script) {
    base::process::RunOptions options;
    options.timeout = limit;
    options.output_cap = 1u << 20;
    auto result = base::process::run({login_shell(), "-lc", std::string(script)}, options);
    // Any run that does not succeed, or whose output was cut or truncated, gives nullopt.
    if (!result || !result->succeeded() || result->output_cut || result->output_truncated) return std::nullopt;
    // Output that is not valid UTF-8 gives an empty text, which parse_vars reads as no variables.
    if (!base::utf8::is_valid(result->stdout_text)) return std::string();
    return std::move(result->stdout_text);
}

std::map<std::string, std::string> parse_vars(std::string_view output, const std::vector<std::string>& names) {
    std::map<std::string, std::string> vars;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        // Each line is split at its first '=' and both sides trimmed. Lines without '=', names not
        // asked for and empty values are skipped, and a later line for the same name wins.
        // Example: "PATH=/usr/bin\nnoise\nHOME=" with names PATH and HOME gives only
        // PATH=/usr/bin.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = base::utf8::trim(line.substr(0, equals));
        const std::string_view value = base::utf8::trim(line.substr(equals + 1));
        if (value.empty() || std::find(names.begin(), names.end(), key) == names.end()) continue;
        vars[std::string(key)] = std::string(value);
    }
    return vars;
}

std::map<std::string, std::string> login_vars(const std::vector<std::string>& names) {
    std::string script;
    for (const auto& name : names) {
        // The value goes in as an argument of the format, so nothing in it is read as a format or as code.
        if (!is_identifier(name)) continue;
        if (!script.empty()) script += "; ";
        // For PATH this adds printf 'PATH=%s\n' "$PATH", with entries joined by "; ".
        script += "printf '" + name + "=%s\\n' \"$" + name + "\"";
    }
    // When no name is usable, no shell is started.
    if (script.empty()) return {};
    const auto output = run(script);
    if (!output) return {};
    return parse_vars(*output, names);
}

}  // namespace desktop_kit::shell
