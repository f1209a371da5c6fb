#pragma once
// Opening plain web addresses in the user's browser without blocking the caller.

#include <cstddef>
#include <string_view>

namespace desktop_kit::browser {

// The longest address the maker's notices and update offers may carry. Web addresses are far shorter; a longer one
// would sit in every render of the banner and reach the opener as an argument it refuses.
inline constexpr std::size_t max_url_bytes = 8 * 1024;

// Whether the text, trimmed of white space, is a plain http or https address (scheme in any letter case) holding no
// white space, no control character and none of " ' ` | ^ < >.
bool is_web_url(std::string_view text);

// Hands the trimmed address, its scheme in lower case, to the window's URL opener, which starts the browser without
// waiting for it. True when it was handed over; false (nothing started) for anything but a plain web address.
// Call it on the window's thread.
bool open(std::string_view url);

}  // namespace desktop_kit::browser
