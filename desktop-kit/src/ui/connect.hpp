#pragma once
// The window that tells the user how to connect an AI assistant to this app's tool server: four numbered steps with
// the exact texts to paste or run, each with a Copy button, and "Open config file" for Claude Desktop. The host
// mounts it while its own flag is set and clears the flag in `on_close` (×, a click on the dimmed area around the
// window, Escape); everything the window holds (an error line, the "Copied" labels) goes with it.

#include <optional>
#include <string>

#include "webui/callback.hpp"
#include "webui/node.hpp"

namespace desktop_kit::ui::connect {

struct ConnectWindowProps {
    std::string intro;                       // the paragraph under the title
    std::string try_it;                      // example questions, after "Ask: " in the last step
    std::optional<std::string> note_prefix;  // put at the start of the closing note
    std::optional<webui::Node> extra;        // the host's content right after the intro
    webui::Handler on_close;
    friend bool operator==(const ConnectWindowProps&, const ConnectWindowProps&) = default;
};

struct SnippetProps {
    std::string text;  // shown and copied
    friend bool operator==(const SnippetProps&, const SnippetProps&) = default;
};

webui::Node ConnectWindow(const ConnectWindowProps& props);
// A text block with a Copy button.
webui::Node Snippet(const SnippetProps& props);

}  // namespace desktop_kit::ui::connect
