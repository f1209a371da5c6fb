#include "src/components/mcp.hpp"

#include <string>

#include "desktop-kit/src/ui/connect.hpp"
#include "webui/hooks.hpp"

namespace veltrano::components::mcp {

webui::Node McpWindow() {
    const auto flag = webui::use_context<McpOpen>().open;
    // Stable across renders, so an open window is not re-rendered for a new handler.
    const auto on_close = webui::use_callback<>([flag] { flag.set(false); });
    if (!flag.get()) return webui::empty();
    desktop_kit::ui::connect::ConnectWindowProps props;
    props.intro = std::string(intro);
    props.try_it = std::string(try_it);
    props.on_close = on_close;
    return webui::component(desktop_kit::ui::connect::ConnectWindow, std::move(props));
}

}  // namespace veltrano::components::mcp
