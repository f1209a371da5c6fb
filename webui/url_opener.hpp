#pragma once
// The default URL opener: the desktop's `xdg-open`, started detached with an argument vector (never through a shell),
// so the caller returns at once.

#include <string>

#include "base/error.hpp"

namespace webui {

// True for plain http:// and https:// addresses (the only ones the toolkit hands to an opener).
bool is_web_url(const std::string& url);

// Opens a web address with xdg-open; anything but http(s) is refused.
base::Status open_with_xdg_open(const std::string& url);

}  // namespace webui
