// Closing the window right after "Turn off", while another window holds the statistics folder's lock: the process
// (a child running a window of its own, since a close ends it) stays until the answer is stored, then ends with
// status 0.

#include "desktop-kit/host_tests/close_child.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "webui/gtk/host.hpp"

namespace {

namespace fs = std::filesystem;
namespace telemetry = desktop_kit::telemetry;
using namespace std::chrono_literals;

// Reads the child's output until `line` has come, the output ends, or `patience` passes without a byte.
bool wait_for_line(base::files::UniqueFd& out, const std::string& line, std::chrono::milliseconds patience) {
    std::string seen;
    for (;;) {
        if (seen.find(line + "\n") != std::string::npos) return true;
        pollfd ready{.fd = out.get(), .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, static_cast<int>(patience.count())) <= 0) return false;
        char buffer[256];
        const ssize_t got = ::read(out.get(), buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

namespace desktop_kit::host_testing {

void close_right_after_turn_off() {
    app::init({"veltrano", "Veltrano", "0.1.48", "quintaro",
               [](http::Outgoing) -> std::optional<http::Response> { return std::nullopt; }});
    if (!webui::gtk::init()) std::_Exit(3);
    webui::gtk::Window window({.title = "closing", .before_exit = [] { (void)file_worker::finish(); }});
    ui::banners::BannerState banners;
    window.runtime().mount(webui::component(ui::banners::Strip, ui::banners::StripProps{banners, {}}));
    banners.notice_bar.set(true);
    window.runtime().render_now();
    window.show();
    // The user clicks "Turn off", and at once the window's ×.
    if (!window.eval("document.querySelectorAll('.kit-consent button')[1].click(); true")) std::_Exit(4);
    if (!window.wait_until([] { return telemetry::consent() == false; }, 60s)) std::_Exit(5);
    std::printf("closing\n");
    std::fflush(stdout);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
    g_list_free(toplevels);
    gtk_main();
    std::_Exit(6);  // the close ends the process
}

}  // namespace desktop_kit::host_testing

TEST(CloseHost, AnAnswerPostedJustBeforeTheCloseIsStoredBeforeTheProcessEnds) {
    base::testing::TempHome home;
    const fs::path dir = *telemetry::dir();
    telemetry::save_state(dir, {.informed = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"});
    telemetry::append(dir, {telemetry::Line{.n = "app_started", .t = 1'800'000'000, .l = "l", .av = "0.1.48"}});
    auto other_window = base::files::lock_folder(dir);
    ASSERT_TRUE(other_window);

    auto child = base::process::spawn({"/proc/self/exe", std::string(desktop_kit::host_testing::close_child_flag)},
                                      {.out = base::process::Stdio::pipe});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(wait_for_line(child->stdout_pipe(), "closing", 60s));
    std::this_thread::sleep_for(1s);  // the close's chance to end the process too early
    auto early = child->try_wait();
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, std::nullopt) << "the process ended before the answer was stored";
    { auto released = std::move(*other_window); }

    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << status->to_string();
    EXPECT_EQ(telemetry::load_state(dir).value_or(telemetry::State{}).consent, false);
    EXPECT_FALSE(fs::exists(dir / "events.jsonl"));
}
