/*
 * Runs the banner strip's background work as UI coroutines that hand blocking work to the kit's
 * file worker through post or run and write their results into the strip's signals. The install
 * runs instead on a detached thread that shares an InstallProgress with install_task, which copies
 * it out under the mutex every 200 ms and forwards the stage or the outcome. A stop source owned
 * by the task's frame stops the install when the task is dropped. end_process_for_update is the
 * default step after a successful install.
 */
#include "desktop-kit/src/ui/banner_tasks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/log.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "webui/runtime.hpp"

namespace desktop_kit::ui::banners {

namespace {

using namespace std::chrono_literals;

// The install's newest stage and its outcome, written by the worker and read by the UI task.
struct InstallProgress {
    // Guards the three fields below; the worker writes them and install_task copies them out under
    // it.
    std::mutex mutex;
    self_update::Stage stage = self_update::Downloading{0};
    // Set in the same locked step as error, so a reader that sees finished also sees the outcome.
    bool finished = false;
    std::optional<std::string> error;
};

}  // namespace

webui::Task<> wait_a_day(const base::Clock& clock) {
    const auto start = clock.wall_now();
    for (;;) {
        co_await webui::sleep(3600s);
        const auto now = clock.wall_now();
        // duration_cast truncates, so the day is over only once at least 86,400 whole seconds have
        // passed; with exact hourly wake-ups that is the 24th.
        if (now < start || std::chrono::duration_cast<std::chrono::seconds>(now - start).count() > 86'399) co_return;
    }
}

webui::Task<> update_check_loop(webui::Signal<std::optional<update_check::UpdateInfo>> update,
                                webui::Signal<bool> can_install, webui::Callback<std::string> on_update_offered,
                                bool report_updates, const base::Clock& clock) {
    // The last version announced in this run; later checks returning that version repeat neither
    // the announcement nor the signal updates, while a newer version is handled again.
    std::string last_offered;
    co_await webui::sleep(3s);
    for (;;) {
        std::optional<update_check::UpdateInfo> offer = co_await update_check::check();
        if (offer && offer->version != last_offered) {
            last_offered = offer->version;
            if (on_update_offered) {
                on_update_offered(offer->version);
            } else if (report_updates) {
                // The time is read when the offer arrives and passed in, so the event keeps that
                // time however late the worker runs the post.
                const std::uint64_t now = telemetry::unix_now(clock);
                file_worker::post([version = offer->version, now] {
                    telemetry::record_at(telemetry::UpdateOffered{version}, now);
                });
            }
            // The probe owns a copy of the offer, so the worker does not reach into this
            // coroutine's frame.
            auto probe = [copy = *offer] { return self_update::installable(copy); };
            const bool installable = co_await file_worker::run(std::move(probe));
            // can_install is set before update, so the banner already knows which button to show
            // when the offer appears.
            can_install.set(installable);
            update.set(std::move(offer));
        }
        co_await wait_a_day(clock);
    }
}

webui::Task<> notice_loop(webui::Signal<std::optional<notice::Notice>> notice) {
    co_await webui::sleep(4s);
    std::optional<notice::Notice> fetched = co_await notice::fetch();
    notice.set(std::move(fetched));
}

webui::Task<> usage_statistics_loop(webui::Signal<bool> notice_bar, bool report_updates, const base::Clock& clock) {
    if (!report_updates) co_return;
    // The loop sets the bar only to true; the bar's buttons clear it.
    const bool show_bar = co_await telemetry::start(clock);
    if (show_bar) notice_bar.set(true);
    co_await telemetry::flush_forever(clock);
}

webui::Task<> last_failure_loop(webui::Signal<std::optional<std::string>> install_error) {
    auto read = [] { return self_update::last_failure(); };
    // Read through file_worker::run so the file access happens off the UI thread.
    std::optional<std::string> failure = co_await file_worker::run(std::move(read));
    // An install started meanwhile has its own outcome to show.
    if (failure && !install_error.peek()) install_error.set(std::move(failure));
}

void end_process_for_update() {
    // Off the screen first, as a close is: the user's last choices are stored before the swap script takes over,
    // which may take a moment while another window holds the statistics folder.
    webui::hide_window();
    (void)file_worker::finish();
    // std::_Exit runs no destructors, atexit handlers or stdio flushing, so the log and the
    // standard streams are flushed by hand first.
    base::log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

webui::Task<> install_task(update_check::UpdateInfo offer,
                           webui::Signal<std::optional<self_update::Stage>> stage,
                           webui::Signal<std::optional<std::string>> install_error,
                           std::function<void()> on_installed) {
    // Shared with the worker thread so the progress lives until both this task and the worker are
    // done with it.
    auto progress = std::make_shared<InstallProgress>();
    // Dropping this task (the banner unmounts) stops the install: its download must not run on unwatched.
    struct StopOnDrop {
        std::stop_source source;
        // Runs when the coroutine frame is destroyed, whether the task is dropped early or
        // returns; after a finished install the request stops nothing.
        ~StopOnDrop() { source.request_stop(); }
    } stop_on_drop;
    // The worker keeps the shared state alive: it may finish after this task was dropped with its component.
    std::thread([progress, offer = std::move(offer), stop = stop_on_drop.source.get_token()] {
        std::optional<std::string> error;
        try {
            error = self_update::install(
                offer,
                [&progress](const self_update::Stage& now) {
                    std::lock_guard lock(progress->mutex);
                    progress->stage = now;
                },
                stop);
        } catch (const std::exception& e) {
            // Exceptions become error text, so none escapes the detached thread, where an uncaught
            // one would call std::terminate.
            error = std::string("the install stopped: ") + e.what();
        } catch (...) {
            error = "the install stopped";
        }
        // The outcome is published under the lock the poll loop uses.
        std::lock_guard lock(progress->mutex);
        progress->error = std::move(error);
        progress->finished = true;
    }).detach();

    for (;;) {
        bool finished = false;
        std::optional<std::string> error;
        // Copied out under the lock so the signals are set without holding it, and the worker's
        // stage callback never waits on them.
        self_update::Stage now;
        {
            std::lock_guard lock(progress->mutex);
            finished = progress->finished;
            error = progress->error;
            now = progress->stage;
        }
        if (finished) {
            if (!error) {
                // By default this is end_process_for_update, which does not return.
                on_installed();
                co_return;
            }
            // The error is set before the stage is cleared; update_text shows the error only when
            // there is no stage.
            install_error.set(std::move(error));
            stage.set(std::nullopt);
            co_return;
        }
        // Set on every poll, even when the stage has not changed.
        stage.set(now);
        co_await webui::sleep(200ms);
    }
}

}  // namespace desktop_kit::ui::banners
