/*
 * Renders the settings modal and its general section. SettingsWindow hooks Escape to on_close,
 * draws the backdrop and the window with its × button, and then shows the host's children followed
 * by SettingsGeneral with the same theme. SettingsGeneral shows a Dark/Light segmented control
 * driven by theme.light, and a version row when a version is known.
 */
#include "desktop-kit/src/ui/settings.hpp"

#include <string>

#include "desktop-kit/src/ui/escape.hpp"
#include "desktop-kit/src/ui/identity.hpp"
#include "desktop-kit/src/ui/styles.hpp"
#include "webui/hooks.hpp"

namespace desktop_kit::ui::settings {

namespace {

// This is the same kit stylesheet the header uses. The window and its general section each add it.
webui::Node stylesheet() { return webui::el("style").text(std::string(styles::kit())); }

}  // namespace

webui::Node SettingsWindow(const SettingsWindowProps& props) {
    // One copy of on_close serves Escape, the backdrop and ×.
    auto on_close = props.on_close;
    escape::use_escape(on_close);
    return webui::fragment({
        stylesheet(),
        webui::el("div")
            .cls("kit-set-backdrop")
            .on_click([on_close] { on_close(); })
            .add(webui::el("div")
                     .cls("kit-set-window")
                     // Clicks inside the window stay inside: only the dimmed area around it closes it.
                     .on_click([] {}, webui::kStopPropagation)
                     .add(webui::el("div")
                              .cls("kit-set-head")
                              .add(webui::el("h2").text("Settings"))
                              .add(webui::el("button")
                                       .cls("kit-set-close")
                                       .title("Close (Esc)")
                                       .on_click([on_close] { on_close(); })
                                       .text("×")))
                     .add(props.children)
                     .add(webui::component(SettingsGeneral, SettingsGeneralProps{props.theme}))),
    });
}

webui::Node SettingsGeneral(const SettingsGeneralProps& props) {
    const auto theme = props.theme;
    // get gives this render's highlight. The click handlers use peek instead, so they act on the
    // value in force at the time of the click.
    const bool light = theme.light.get();
    // Only a click that changes the look counts as the user's choice; the look already in force keeps following
    // the system.
    auto look = webui::el("div")
                    .cls("kit-set-seg")
                    .add(webui::el("button")
                             .cls(light ? "" : "kit-on")
                             .on_click([theme] {
                                 // With light true, toggle switches to dark; with light already
                                 // false, nothing is called.
                                 if (theme.light.peek()) theme.toggle();
                             })
                             .text("Dark"))
                    .add(webui::el("button")
                             .cls(light ? "kit-on" : "")
                             .on_click([theme] {
                                 // The mirror case: toggle runs only while the look is dark.
                                 if (!theme.light.peek()) theme.toggle();
                             })
                             .text("Light"));
    const std::string version = identity::version();
    webui::Node version_row;
    // An empty version drops the row. With the version "1.2" and the name "Foo", the row reads
    // "Foo v1.2".
    if (!version.empty()) {
        version_row = webui::el("div")
                          .cls("kit-set-row")
                          .add(webui::el("span").cls("kit-set-label").text("Version"))
                          .add(webui::el("span").cls("kit-set-muted").text(identity::name() + " v" + version));
    }
    return webui::fragment({
        stylesheet(),
        webui::el("div")
            .cls("kit-set-general")
            .add(webui::el("div")
                     .cls("kit-set-row")
                     .add(webui::el("span").cls("kit-set-label").text("Appearance"))
                     .add(std::move(look)))
            .add(std::move(version_row)),
    });
}

}  // namespace desktop_kit::ui::settings
