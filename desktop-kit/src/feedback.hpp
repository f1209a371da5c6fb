#pragma once
// The maker's contact page for this app.

#include <string>

namespace desktop_kit::feedback {

// The site's "/en/contact?service=tools", then "&app=" with the app's name (spaces as "%20") and "&v=" with its
// version once the app is named.
std::string contact_url();

}  // namespace desktop_kit::feedback
