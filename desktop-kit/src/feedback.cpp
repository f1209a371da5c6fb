/*
 * Builds the contact page's address, naming the app and its version once app::init has stored the
 * record.
 */
#include "desktop-kit/src/feedback.hpp"

#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/site.hpp"

namespace desktop_kit::feedback {

std::string contact_url() {
    std::string url = site::url("/en/contact?service=tools");
    const app::App* app = app::get();
    if (app == nullptr) return url;
    url += "&app=";
    // Only spaces are escaped; every other byte of the name is appended as it is.
    for (char c : app->name) {
        if (c == ' ') url += "%20";
        else url += c;
    }
    url.append("&v=").append(app->version);
    return url;
}

}  // namespace desktop_kit::feedback
