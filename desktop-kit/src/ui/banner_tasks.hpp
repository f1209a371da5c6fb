#pragma once
// The kit's background work as the banner strip runs it: the update-check loop, the notice loop, the usage-statistics
// loop and the install task. Each is a UI task that takes the strip's signals and props as arguments; the strip only
// starts them (at mount, or from its install button) and they end with it.

#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "desktop-kit/src/notice.hpp"
#include "desktop-kit/src/self_update.hpp"
#include "desktop-kit/src/update_check.hpp"
#include "webui/callback.hpp"
#include "webui/signal.hpp"
#include "webui/task.hpp"

namespace desktop_kit::ui::banners {

// Returns at the first hourly wake-up at which a day (more than 86,399 s) has passed on the wall clock since the
// call, or the wall clock stands before the call's reading; time the computer slept counts towards the day.
webui::Task<> wait_a_day(const base::Clock& clock);

// 3 s, then `update_check::check` once a day. A version not offered before in this run is announced (the handler, else
// the `UpdateOffered` usage event when `report_updates`), then `can_install` is set, then `update`. No offer changes
// nothing, so an offer already shown, or hidden by the user, stays as it is.
webui::Task<> update_check_loop(webui::Signal<std::optional<update_check::UpdateInfo>> update,
                                webui::Signal<bool> can_install, webui::Callback<std::string> on_update_offered,
                                bool report_updates, const base::Clock& clock = base::system_clock());

// 4 s, then one `notice::fetch` into `notice` (none included).
webui::Task<> notice_loop(webui::Signal<std::optional<notice::Notice>> notice);

// With `report_updates`: `telemetry::start`, showing the notice bar when it says so, then the sending schedule.
// Without it: nothing.
webui::Task<> usage_statistics_loop(webui::Signal<bool> notice_bar, bool report_updates,
                                    const base::Clock& clock = base::system_clock());

// Why the last run's install did not take effect, read once at mount on the kit's file worker (the record goes with
// the reading), into `install_error` unless an install has set it meanwhile.
webui::Task<> last_failure_loop(webui::Signal<std::optional<std::string>> install_error);

// Hides the window, waits a bounded time for the kit's queued file work that can still land, flushes the logs and ends
// the process with status 0: the swap script takes over.
void end_process_for_update();

// Runs `self_update::install` on a worker thread, copying its newest stage into `stage` every 200 ms. Success calls
// `on_installed` (ending the process); a failure sets `install_error` to its text and clears `stage`.
webui::Task<> install_task(update_check::UpdateInfo offer,
                           webui::Signal<std::optional<self_update::Stage>> stage,
                           webui::Signal<std::optional<std::string>> install_error,
                           std::function<void()> on_installed = end_process_for_update);

}  // namespace desktop_kit::ui::banners
