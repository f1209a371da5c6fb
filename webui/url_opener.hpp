#pragma once
// The default URL opener: the desktop's `xdg-open`, started with an argument vector (never through a shell) and
// reaped on a thread of its own, so the caller returns at once.

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace webui {

// True for plain http:// and https:// addresses (the only ones the toolkit hands to an opener).
bool is_web_url(const std::string& url);

// Starts `program` with `args` (argv[0] is `program`), searching PATH, without a shell; does not wait for it.
base::Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Opens a web address with xdg-open; anything but http(s) is refused.
base::Status open_with_xdg_open(const std::string& url);

}  // namespace webui
