#pragma once
// What every chrome test shares: this program's identity record, set once for the process, and a "text editor"
// registered as the desktop's default application for text/plain in private XDG folders. The editor is a small
// script that appends each file it is asked to open to a log, so a test sees what was opened by whom.

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/testing/temp_home.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/component_host.hpp"
#include "webui/memory/harness.hpp"

namespace desktop_kit::testing {

// What the record's transport answers: `body` with status 200 for every request (nullopt: no answer, as when the
// network is down). Requests are counted.
void set_site_answer(std::optional<std::string> body);
std::size_t site_requests();

// The files the recorder was asked to open, in order.
std::vector<std::string> opened_in_editor();
// Waits until the recorder has logged `count` files.
bool editor_opened(std::size_t count);

// A component under test whose props the test replaces; none unmounts it.
template <class Props>
webui::Signal<std::optional<Props>> mount(webui::memory::Harness& h, webui::Node (*fn)(const Props&), Props props) {
    return webui::memory::mount_hosted(h, fn, std::move(props));
}

// A counter handler and how often it ran.
struct Counter {
    std::shared_ptr<int> count = std::make_shared<int>(0);
    webui::Handler handler() const {
        auto c = count;
        return webui::Handler([c] { ++*c; });
    }
    int operator()() const { return *count; }
};

// The sources of every page script run so far that contain `needle`, in order.
std::vector<std::string> scripts_with(const webui::memory::Page& page, std::string_view needle);

}  // namespace desktop_kit::testing
