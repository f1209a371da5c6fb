/*
 * Forwards warning and info lines to the project logger under the target "webui".
 */
#include "webui/log.hpp"

#include "base/log.hpp"

namespace webui::detail {

void log_warning(std::string_view message) { base::log::write("webui", base::log::Level::warn, message); }

void log_info(std::string_view message) { base::log::write("webui", base::log::Level::info, message); }

}  // namespace webui::detail
