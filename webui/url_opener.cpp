#include "webui/url_opener.hpp"

#include "base/process.hpp"

namespace webui {

bool is_web_url(const std::string& url) {
    auto starts = [&](const char* p) { return url.rfind(p, 0) == 0; };
    if (!(starts("https://") || starts("http://"))) return false;
    // A control character has no business in an address handed to another program.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

base::Status open_with_xdg_open(const std::string& url) {
    if (!is_web_url(url)) return base::fail("not a web address");
    return base::process::spawn_detached({"xdg-open", url});
}

}  // namespace webui
