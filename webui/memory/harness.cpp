/*
 * Builds the in-memory page and runtime on a virtual loop, with a platform that records clipboard
 * writes and opened URLs.
 */
#include "webui/memory/harness.hpp"

namespace webui::memory {

Harness::Harness()
    : runtime_(loop_, page_,
               Platform{
                   .write_clipboard = [this](const std::string& text) -> base::Status {
                       // A failure set by fail_clipboard is returned, and the text is not
                       // recorded.
                       if (clipboard_error_) return base::fail(*clipboard_error_);
                       clipboard_.push_back(text);
                       return base::ok();
                   },
                   .open_url = [this](const std::string& url) { opened_.push_back(url); },
               }) {
    // The destructor clears this sink before the members go, so no page message reaches runtime_
    // during teardown.
    page_.set_sink([this](std::string_view message) { runtime_.receive(message); });
    page_.set_clock([this] { return loop_.now(); });
}

Harness::~Harness() { page_.set_sink(nullptr); }

void Harness::mount(Node root) {
    runtime_.mount(std::move(root));
    settle();
}

}  // namespace webui::memory
