#pragma once
// What the user needs to connect an AI assistant to this app's tool server (the running executable started with
// "mcp"): the Claude Desktop configuration snippet, the Claude Code and Codex registration lines, and the action that
// creates Claude Desktop's configuration file when it is missing and opens it in the desktop's text editor.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace desktop_kit::mcp {

struct Connect {
    std::string command;      // the executable's path (lossy UTF-8), or the server name when it cannot be read
    std::string json;         // Claude Desktop's "mcpServers" entry, pretty-printed, without a final line feed
    std::string claude_line;  // the Claude Code registration command line
    std::string codex_line;   // the Codex registration command line
    std::string config_path;  // the configuration file as shown to the user (a fixed text)

    // The texts for the running executable (read from /proc/self/exe).
    static Connect for_running_executable(std::string_view server_name);
    // The texts for a given command. Never fails.
    static Connect at(std::string_view server_name, std::string_view command);

    friend bool operator==(const Connect&, const Connect&) = default;
};

// Claude Desktop's configuration file: $XDG_CONFIG_HOME (when absolute), else ~/.config, then
// "Claude/claude_desktop_config.json". Absent when neither folder is known.
std::optional<std::filesystem::path> desktop_config_file();

// Creates the configuration file with an empty server list when it is missing (never touching one that exists,
// whatever it holds) and opens it in the desktop's default text editor without waiting for it. The error is the
// message to show the user: "Couldn't find your home folder.", "Couldn't make {path}: {why}" or
// "Couldn't open {path}: {why}".
base::Status open_desktop_config();

}  // namespace desktop_kit::mcp
