#pragma once
// The kit's stylesheets. Each component that needs one renders it in a `style` element of its own, so the page has
// it whenever any of them is mounted; an unchanged stylesheet costs nothing after the first render (the diff sends no
// patch for it). Colours come from the `--kit-*` variables the app sets on `body` and `body.light`; every `var()`
// falls back to the kit's dark palette.

#include <string_view>

namespace desktop_kit::ui::styles {

// Header, toolbar, bar buttons, tabs and the settings window.
std::string_view kit();
// The modal window frame of the assistant-connection window.
std::string_view modal();
// The assistant-connection window's steps, snippets and Copy buttons.
std::string_view connect();
// The banner strip and the usage-statistics notice bar.
std::string_view banners();

}  // namespace desktop_kit::ui::styles
