#pragma once
// The window's own stylesheet (src/app.css), built into the program.

#include <string_view>

namespace veltrano {

extern const std::string_view app_css;

}  // namespace veltrano
