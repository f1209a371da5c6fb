#pragma once
// The Escape key for a component: while it is mounted, every Escape press in the window calls its handler. Each use
// installs a window-level keydown listener of its own, under a name no other use shares, so two open windows both
// hear one press; unmounting removes the listener.

#include <string>

#include "webui/callback.hpp"

namespace desktop_kit::ui::escape {

// Hook. The handler of the latest render is the one called.
void use_escape(webui::Handler on_escape);

}  // namespace desktop_kit::ui::escape
