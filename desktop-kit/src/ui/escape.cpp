#include "desktop-kit/src/ui/escape.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/numbers.hpp"
#include "webui/hooks.hpp"
#include "webui/patch.hpp"

namespace desktop_kit::ui::escape {

namespace {

// Every use in the process takes the next number, so listener names never collide, even across runtimes.
std::atomic<std::uint64_t> next_number{0};

std::string name_for(std::uint64_t n) { return "_kitEscape" + base::format_uint(n); }

// Re-running the install for the same name replaces the listener instead of adding a second one.
std::string install_script(const std::string& name) {
    const std::string key = webui::js_string(name);
    return "const n = " + key + ";\n"
           "if (Object.prototype.hasOwnProperty.call(window, n)) window.removeEventListener('keydown', window[n]);\n"
           "window[n] = (e) => { if (e.key === 'Escape') send(true); };\n"
           "window.addEventListener('keydown', window[n]);\n"
           "await new Promise(() => {});";
}

std::string removal_script(const std::string& name) {
    const std::string key = webui::js_string(name);
    return "{ const n = " + key + ";\n"
           "if (Object.prototype.hasOwnProperty.call(window, n)) {"
           " window.removeEventListener('keydown', window[n]); delete window[n]; } }";
}

}  // namespace

void use_escape(webui::Handler on_escape) {
    const std::string name = webui::use_hook([] { return name_for(next_number.fetch_add(1)); });
    auto latest = webui::use_hook([] { return std::make_shared<webui::Handler>(); });
    *latest = std::move(on_escape);
    auto scope = webui::use_scope();
    webui::use_task([name, latest, scope]() -> webui::Task<> {
        auto channel = scope.eval(install_script(name));
        for (;;) {
            auto message = co_await channel.recv();
            if (!message || !message->as_bool()) break;
            (*latest)();
        }
    });
    webui::use_drop([name] { webui::run_script(removal_script(name)); });
}

}  // namespace desktop_kit::ui::escape
