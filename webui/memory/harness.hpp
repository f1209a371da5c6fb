#pragma once
// Everything a component test needs without a display: a runtime on the in-memory page with virtual time and a
// recording platform.
//
//   webui::memory::Harness h;
//   h.provide(tab_signal);                       // contexts, as the launch gives them
//   h.mount(webui::component(Watchlist, props));
//   EXPECT_EQ(h.page().text("li.item.active strong"), "BTC");
//   h.input("form.add input", "eth");            // events run their handlers and the renders they cause
//   h.submit("form.add");
//   h.advance(std::chrono::milliseconds(1500));  // timers and tasks in virtual time

#include <optional>
#include <string>
#include <vector>

#include "webui/memory/page.hpp"
#include "webui/memory/virtual_loop.hpp"
#include "webui/runtime.hpp"

namespace webui::memory {

class Harness {
public:
    Harness();
    ~Harness();

    template <class T>
    void provide(T value) {
        runtime_.provide(std::move(value));
    }
    // Mounts the root and runs everything due now.
    void mount(Node root);
    // Runs renders, started tasks, effects and timers due now, until nothing is left.
    void settle() { loop_.run_until_idle(); }
    // Moves virtual time on (timers fire at their own instants) and settles.
    void advance(Duration d) { loop_.advance(d); }
    // Waits in real time for work posted from other threads (on_worker, oneshot), then settles.
    bool wait_for_other_threads(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return loop_.wait_for_other_threads(timeout);
    }

    std::string html(bool placeholders = false) const { return page_.html(placeholders); }
    // Each event settles; page() injects events without settling, to have several reach the program before a
    // render.
    bool click(std::string_view selector, unsigned detail = 1) { return settled(page_.click(selector, detail)); }
    bool input(std::string_view selector, std::string value) { return settled(page_.input(selector, std::move(value))); }
    bool change(std::string_view selector, std::string value) { return settled(page_.change(selector, std::move(value))); }
    bool keydown(std::string_view selector, std::string key) { return settled(page_.keydown(selector, std::move(key))); }
    bool submit(std::string_view selector) { return settled(page_.submit(selector)); }
    // Answers for a recorded page script, then settles.
    bool send(std::uint64_t channel, std::string json) { return settled(page_.send(channel, std::move(json))); }
    bool finish(std::uint64_t channel) { return settled(page_.finish(channel)); }

    // What the platform was asked to do.
    const std::vector<std::string>& clipboard() const { return clipboard_; }
    const std::vector<std::string>& opened_urls() const { return opened_; }
    // Makes clipboard writes fail with `message` (nullopt: succeed again).
    void fail_clipboard(std::optional<std::string> message) { clipboard_error_ = std::move(message); }

    Page& page() { return page_; }
    const Page& page() const { return page_; }
    VirtualLoop& loop() { return loop_; }
    Runtime& runtime() { return runtime_; }

private:
    bool settled(bool ok) {
        settle();
        return ok;
    }

    VirtualLoop loop_;
    Page page_;
    std::vector<std::string> clipboard_;
    std::vector<std::string> opened_;
    std::optional<std::string> clipboard_error_;
    Runtime runtime_;
};

}  // namespace webui::memory
