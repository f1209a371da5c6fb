#pragma once
// The toolkit's one way to log: lines under the target "webui" through the project's logger.

#include <string_view>

namespace webui::detail {

// One warning line under the target "webui".
void log_warning(std::string_view message);
// One info line under the target "webui" (what the host chose at start-up).
void log_info(std::string_view message);

}  // namespace webui::detail
