#include "webui/log.hpp"

#include <cstdio>
#include <string>

namespace webui::detail {

void log_warning(std::string_view message) {
    std::string line = "WARN webui: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace webui::detail
