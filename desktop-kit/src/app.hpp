#pragma once
// The host app's identity record: the one thing the kit knows about the app that hosts it. The program entry hands it
// over first thing (`init`), and every kit service reads it afterwards through `get`.

#include <string_view>

#include "desktop-kit/src/http.hpp"

namespace desktop_kit::app {

struct App {
    std::string_view id;       // lower-case identifier: request addresses, user agent, opt-out variable, folder names
    std::string_view name;     // display name
    std::string_view version;  // the running version
    std::string_view folder;   // the app's folder name for its usage-statistics files
    http::Transport http;      // the host's HTTP transport
};

// Stores the record once: a later call leaves the first record in place. Safe from any thread.
void init(App app);

// The stored record, or nullptr while `init` has not run. Never changes once set.
const App* get();

}  // namespace desktop_kit::app
