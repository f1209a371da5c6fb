// The ends of a window's process right after "Turn off" (each in a child running a window of its own, since the end
// ends it): a close while another window holds the statistics folder's lock stays until the answer is stored; a
// close whose statistics folder is read-only does not wait for a write that cannot land; the end after an install
// takes the window off the screen before it waits. Each ends with status 0.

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
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/ui/banner_tasks.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "webui/gtk/host.hpp"

namespace {

namespace fs = std::filesystem;
namespace telemetry = desktop_kit::telemetry;
namespace host_testing = desktop_kit::host_testing;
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

// Waits until the child has ended or `patience` has passed; its status, or nullopt while it still runs.
std::optional<base::process::ExitStatus> ended_within(base::process::Child& child, std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto status = child.try_wait();
        if (!status) return std::nullopt;
        if (*status || std::chrono::steady_clock::now() >= give_up) return *status;
        std::this_thread::sleep_for(50ms);
    }
}

// Whether a window of exactly this title is on the screen, as the X server sees it.
bool window_on_screen(std::string_view title) {
    auto found = base::process::run({"xdotool", "search", "--onlyvisible", "--name", "^" + std::string(title) + "$"},
                                    {.timeout = 30s});
    return found && found->succeeded();
}

// Waits until the window is on the screen (or off it, for `shown` false), or `patience` has passed.
bool window_becomes(std::string_view title, bool shown, std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (window_on_screen(title) == shown) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// A mount namespace of its own with a read-only bind mount in it, which as root is the one way to make a folder
// refuse writes: root writes into a folder whatever its mode.
std::vector<std::string> with_read_only(const fs::path& folder, std::vector<std::string> command) {
    std::vector<std::string> argv{"unshare", "-m", "--", "sh", "-c",
                                  "dir=$1; shift; mount --bind \"$dir\" \"$dir\" && "
                                  "mount -o remount,bind,ro \"$dir\" && exec \"$@\"",
                                  "sh", folder.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

bool can_mount_read_only() {
    auto tried = base::process::run(with_read_only("/tmp", {"true"}), {.timeout = 30s});
    return tried && tried->succeeded();
}

// The statistics as another window of the app left them: the notice bar was shown, one event queued.
fs::path statistics_in_use() {
    const fs::path dir = *telemetry::dir();
    telemetry::save_state(dir, {.informed = true, .install_id = std::string(32, 'a'), .first_seen = "2027-01-15"});
    telemetry::append(dir, {telemetry::Line{.n = "app_started", .t = 1'800'000'000, .l = "l", .av = "0.1.48"}});
    return dir;
}

// The child still runs, held up by the other window's lock; once that goes, it stores "Turn off" (which takes the
// queue with it) and ends with status 0.
void stored_once_the_lock_goes(base::process::Child& child, base::files::FolderLock& other_window, const fs::path& dir,
                               std::string_view ended_early) {
    auto early = child.try_wait();
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, std::nullopt) << ended_early;
    { auto released = std::move(other_window); }

    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << status->to_string();
    EXPECT_EQ(telemetry::load_state(dir).value_or(telemetry::State{}).consent, false);
    EXPECT_FALSE(fs::exists(dir / "events.jsonl"));
}

std::string this_executable() { return fs::canonical("/proc/self/exe").string(); }

}  // namespace

namespace desktop_kit::host_testing {

bool is_child_flag(std::string_view argument) {
    return argument == close_child_flag || argument == update_end_child_flag;
}

void run_child(std::string_view flag) {
    app::init({"veltrano", "Veltrano", "0.1.48", "quintaro",
               [](http::Outgoing) -> std::optional<http::Response> { return std::nullopt; }});
    if (!webui::gtk::init()) std::_Exit(3);
    const bool for_update = flag == update_end_child_flag;
    webui::gtk::Window window({.title = std::string(for_update ? update_end_title : "closing"),
                               .before_exit = [] { (void)file_worker::finish(child_close_patience); }});
    ui::banners::BannerState banners;
    window.runtime().mount(webui::component(ui::banners::Strip, ui::banners::StripProps{banners, {}}));
    banners.notice_bar.set(true);
    window.runtime().render_now();
    window.show();
    // The user clicks "Turn off", and at once the window's × (or the install ends the process).
    if (!window.eval("document.querySelectorAll('.kit-consent button')[1].click(); true")) std::_Exit(4);
    if (!window.wait_until([] { return telemetry::consent() == false; }, 60s)) std::_Exit(5);
    if (for_update) {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            auto* shown = GTK_WIDGET(item->data);
            if (!gtk_widget_get_visible(shown)) continue;
            if (!window.wait_until([shown] { return gtk_widget_get_mapped(shown) != FALSE; }, 60s)) std::_Exit(7);
        }
        g_list_free(toplevels);
        gdk_display_sync(gdk_display_get_default());
        std::printf("shown\n");
        std::fflush(stdout);
        char go = 0;
        if (::read(STDIN_FILENO, &go, 1) != 1) std::_Exit(8);
        ui::banners::end_process_for_update();  // ends the process
    }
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
    const fs::path dir = statistics_in_use();
    auto other_window = base::files::lock_folder(dir);
    ASSERT_TRUE(other_window);

    auto child = base::process::spawn({"/proc/self/exe", std::string(host_testing::close_child_flag)},
                                      {.out = base::process::Stdio::pipe});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(wait_for_line(child->stdout_pipe(), "closing", 60s));
    std::this_thread::sleep_for(1s);  // the close's chance to end the process too early
    stored_once_the_lock_goes(*child, *other_window, dir, "the process ended before the answer was stored");
}

// The answer cannot land on a read-only statistics folder: the close gives it its last try and ends, long before the
// child's own patience for the kit's work would run out.
TEST(CloseHost, ACloseOnAReadOnlyStatisticsFolderEndsWithoutWaitingForTheWrite) {
    if (!can_mount_read_only()) GTEST_SKIP() << "no read-only bind mount can be made here (unshare -m failed)";
    base::testing::TempHome home;
    const fs::path dir = statistics_in_use();

    const std::vector<std::string> closing{this_executable(), std::string(host_testing::close_child_flag)};
    auto child = base::process::spawn(with_read_only(dir, closing), {.out = base::process::Stdio::pipe});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(wait_for_line(child->stdout_pipe(), "closing", 60s));
    const auto status = ended_within(*child, 120s);
    ASSERT_TRUE(status) << "the close waited for a write that cannot land";
    EXPECT_EQ(status->code, 0) << status->to_string();
    EXPECT_NE(telemetry::load_state(dir).value_or(telemetry::State{}).consent, false) << "the folder took the write";
}

// The install's end waits for the answer another window's lock holds up, as a close does, with its window already
// off the screen.
TEST(CloseHost, TheEndAfterAnInstallHidesTheWindowBeforeItWaits) {
    base::testing::TempHome home;
    const fs::path dir = statistics_in_use();
    auto other_window = base::files::lock_folder(dir);
    ASSERT_TRUE(other_window);

    auto child = base::process::spawn({"/proc/self/exe", std::string(host_testing::update_end_child_flag)},
                                      {.in = base::process::Stdio::pipe, .out = base::process::Stdio::pipe});
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_TRUE(wait_for_line(child->stdout_pipe(), "shown", 60s));
    ASSERT_TRUE(window_becomes(host_testing::update_end_title, true, 60s)) << "the window never showed";
    ASSERT_EQ(::write(child->stdin_pipe().get(), "\n", 1), 1);

    ASSERT_TRUE(window_becomes(host_testing::update_end_title, false, 60s));
    stored_once_the_lock_goes(*child, *other_window, dir, "the window stayed on the screen until the process ended");
}
