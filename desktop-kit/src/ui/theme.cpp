#include "desktop-kit/src/ui/theme.hpp"

#include "webui/hooks.hpp"

namespace desktop_kit::ui::theme {

namespace {

// Reports the preference now and on every change; the never-settling promise keeps the channel open for the life
// of the page.
constexpr const char* kPreferenceScript =
    "const q = window.matchMedia('(prefers-color-scheme: light)');\n"
    "send(q.matches);\n"
    "q.addEventListener('change', (e) => send(e.matches));\n"
    "await new Promise(() => {});";

}  // namespace

void Theme::toggle() const {
    chosen.set(true);
    light.set(!light.peek());
}

Theme use_theme() {
    auto light = webui::use_signal(false);
    auto chosen = webui::use_signal(false);
    auto scope = webui::use_scope();
    webui::use_task([light, chosen, scope]() -> webui::Task<> {
        auto channel = scope.eval(kPreferenceScript);
        for (;;) {
            auto message = co_await channel.recv();
            if (!message) break;
            auto is_light = message->as_bool();
            if (!is_light) break;  // not ours to interpret: stop following rather than guess
            if (!chosen.peek() && light.peek() != *is_light) light.set(*is_light);
        }
    });
    webui::use_effect([light] {
        webui::run_script(light.get() ? "document.body.classList.toggle('light', true);"
                                      : "document.body.classList.toggle('light', false);");
    });
    return Theme{light, chosen};
}

}  // namespace desktop_kit::ui::theme
