#pragma once
// The window's light or dark look. It follows the system's preference (the page's prefers-color-scheme query) until
// the user picks a look in the settings window; from then on only the user changes it, until the window closes.
// Nothing is stored: every start follows the system again. The kit sets only the class "light" on the page's body;
// the app's stylesheet gives the colours.

#include "webui/signal.hpp"

namespace desktop_kit::ui::theme {

// A copyable handle on the look, made once by the root component with `use_theme`.
struct Theme {
    webui::Signal<bool> light{false};   // the light look is in force
    webui::Signal<bool> chosen{false};  // the user has picked a look; never goes back to false

    // The user's pick: from now on the system's preference is ignored. Then flips the look.
    void toggle() const;

    friend bool operator==(const Theme&, const Theme&) = default;
};

// Hook: call once, in the root component. Listens to the system's preference in the page and keeps the body's class
// in step with `light`.
Theme use_theme();

}  // namespace desktop_kit::ui::theme
