#pragma once
// The settings window: a modal over the app with the app's own settings first and the kit's general section (the
// look, the version) last. The app mounts it while its settings are open; ×, a click on the dimmed area around it
// and Escape all call `on_close`, and the app unmounts it.

#include "desktop-kit/src/ui/theme.hpp"
#include "webui/callback.hpp"
#include "webui/node.hpp"

namespace desktop_kit::ui::settings {

struct SettingsWindowProps {
    theme::Theme theme;
    webui::Handler on_close;
    webui::Node children;  // the app's own settings; may be empty
    friend bool operator==(const SettingsWindowProps&, const SettingsWindowProps&) = default;
};

struct SettingsGeneralProps {
    theme::Theme theme;
    friend bool operator==(const SettingsGeneralProps&, const SettingsGeneralProps&) = default;
};

webui::Node SettingsWindow(const SettingsWindowProps& props);
// The kit's own section, rendered by SettingsWindow.
webui::Node SettingsGeneral(const SettingsGeneralProps& props);

}  // namespace desktop_kit::ui::settings
