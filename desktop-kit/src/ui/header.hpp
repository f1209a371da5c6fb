#pragma once
// The bar along the top of the window (settings, the assistant connection, Feedback) and the optional bar under it
// that holds the app's own controls. Both are stateless and carry the kit stylesheet.

#include <optional>

#include "webui/callback.hpp"
#include "webui/node.hpp"

namespace desktop_kit::ui::header {

struct HeaderProps {
    // Stands where the settings gear would; `on_settings` is then never called.
    std::optional<webui::Node> settings_button;
    webui::Handler on_settings;
    // The MCP button is shown only with this handler.
    std::optional<webui::Handler> on_mcp;
    // Shown last, after the Feedback link.
    std::optional<webui::Node> trailing;
    friend bool operator==(const HeaderProps&, const HeaderProps&) = default;
};

struct ToolbarProps {
    webui::Node children;
    friend bool operator==(const ToolbarProps&, const ToolbarProps&) = default;
};

webui::Node Header(const HeaderProps& props);
webui::Node Toolbar(const ToolbarProps& props);

}  // namespace desktop_kit::ui::header
