#pragma once
// The toolkit's only log line writer. It writes to standard error until the project's logger lands; swap the body
// of `log_warning` then and nothing else changes.

#include <string_view>

namespace webui::detail {

// One warning line under the target "webui".
void log_warning(std::string_view message);

}  // namespace webui::detail
