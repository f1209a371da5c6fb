#pragma once
// The toolkit's one way to log: warnings under the target "webui" through the project's logger.

#include <string_view>

namespace webui::detail {

// One warning line under the target "webui".
void log_warning(std::string_view message);

}  // namespace webui::detail
