/*
 * Renders the top bar and the toolbar, each preceded by a style element with the kit stylesheet.
 * The header's right-hand group holds, in order, the settings control (the host's own node, or a
 * gear that calls on_settings), the MCP button only when on_mcp is set, a Feedback link that opens
 * the contact address in a new tab, and the host's trailing node.
 */
#include "desktop-kit/src/ui/header.hpp"

#include <string>

#include "desktop-kit/src/feedback.hpp"
#include "desktop-kit/src/ui/identity.hpp"
#include "desktop-kit/src/ui/styles.hpp"

namespace desktop_kit::ui::header {

namespace {

// A cog outline drawn with strokes: the hub, then the wheel with its eight teeth.
constexpr const char* kCogHub = "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z";
// Both paths are drawn as outlines: .kit-icon svg sets fill to none and strokes them with the text
// color.
constexpr const char* kCogWheel =
    "M10.3 2.6h3.4l.5 2.3 1.7.7 2-1.3 2.4 2.4-1.3 2 .7 1.7 2.3.5v3.4l-2.3.5-.7 1.7 1.3 2-2.4 2.4-2-1.3"
    "-1.7.7-.5 2.3h-3.4l-.5-2.3-1.7-.7-2 1.3-2.4-2.4 1.3-2-.7-1.7-2.3-.5v-3.4l2.3-.5.7-1.7-1.3-2 2.4-2.4"
    " 2 1.3 1.7-.7z";

// Header and Toolbar each add this, so a page with both carries the stylesheet twice.
webui::Node stylesheet() { return webui::el("style").text(std::string(styles::kit())); }

// on_settings is copied into the click lambda, so the button calls the handler of the render that
// drew it.
webui::Node gear(const webui::Handler& on_settings) {
    return webui::el("button")
        .cls("kit-btn kit-icon")
        .title("Settings")
        .attr("aria-label", "Settings")
        .on_click([on_settings] { on_settings(); })
        .add(webui::el("svg")
                 .attr("viewBox", "0 0 24 24")
                 .attr("aria-hidden", "true")
                 .add(webui::el("path").attr("d", kCogHub))
                 .add(webui::el("path").attr("d", kCogWheel)));
}

}  // namespace

webui::Node Header(const HeaderProps& props) {
    const std::string name = identity::name();
    // Without on_mcp this stays default-constructed and is added as such.
    webui::Node mcp;
    if (props.on_mcp) {
        auto on_mcp = *props.on_mcp;
        mcp = webui::el("button")
                  .cls("kit-btn")
                  .title("Use " + name + " from Claude Desktop or Claude Code")
                  .on_click([on_mcp] { on_mcp(); })
                  .text("MCP");
    }
    // settings_button, when given, replaces the gear outright.
    return webui::fragment({
        stylesheet(),
        webui::el("header").cls("kit-header").add(
            webui::el("div")
                .cls("kit-right")
                .add(props.settings_button ? *props.settings_button : gear(props.on_settings))
                .add(std::move(mcp))
                .add(webui::el("a")
                         .cls("kit-btn")
                         .attr("href", feedback::contact_url())
                         .attr("target", "_blank")
                         .title("Ideas, bugs, questions: send them to the person who makes " + name)
                         .text("Feedback"))
                .add(props.trailing ? *props.trailing : webui::empty())),
    });
}

// The kit-toolbar class is what the stylesheet's :has rule looks for to add the toolbar height to
// --kit-header-h.
webui::Node Toolbar(const ToolbarProps& props) {
    return webui::fragment({stylesheet(), webui::el("div").cls("kit-toolbar").add(props.children)});
}

}  // namespace desktop_kit::ui::header
