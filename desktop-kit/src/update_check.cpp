/*
 * Builds the feed and app-page addresses from the record that app::get returns, then check fetches
 * the feed over HTTP and passes the body, the running version, this platform and the page address
 * to newer_than on a file worker, away from the calling task. Each early exit gives nullopt.
 */
#include "desktop-kit/src/update_check.hpp"

#include <chrono>
#include <cstdlib>

#include "base/net/http_client.hpp"
#include "base/utf8.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/http.hpp"
#include "desktop-kit/src/platform.hpp"
#include "desktop-kit/src/site.hpp"

namespace desktop_kit::update_check {

std::optional<std::string> feed_url() {
    const app::App* app = app::get();
    if (app == nullptr) return std::nullopt;
    // An override that is not valid UTF-8 is ignored, and the site's address is used instead; the
    // app id is percent-encoded before it goes into the path.
    if (const char* own = std::getenv("ORVANE_UPDATE_URL"); own != nullptr && base::utf8::is_valid(own)) return own;
    return site::url("/downloads/" + base::net::percent_encode(app->id) + "/latest/latest.json");
}

std::optional<std::string> page_url() {
    const app::App* app = app::get();
    if (app == nullptr) return std::nullopt;
    return site::url("/en/apps/" + base::net::percent_encode(app->id));
}

webui::Task<std::optional<UpdateInfo>> check() {
    // Only presence matters: a variable set to an empty value also turns the check off.
    if (std::getenv("DISABLE_UPDATE_CHECK") != nullptr) co_return std::nullopt;
    const app::App* app = app::get();
    auto address = feed_url();
    if (app == nullptr || !address) co_return std::nullopt;
    // Arguments are built outside the co_await expression: g++ 12 destroys temporaries in it twice.
    webui::Task<std::optional<http::Response>> getting =
        http::get(std::move(*address), std::chrono::seconds(5), "updater", max_feed_bytes);
    std::optional<http::Response> answer = co_await getting;
    // The status is not looked at: an error page simply fails to read as a feed.
    if (!answer) co_return std::nullopt;
    // The lambda holds its own body, running version and page address, so the worker reads nothing
    // from this coroutine's frame. The page address is dereferenced because the app was found
    // non-null above.
    auto read = [body = std::move(answer->body), running = std::string(app->version), page = *page_url()] {
        return newer_than(body, running, platform::os, platform::arch, page);
    };
    co_return co_await file_worker::run(std::move(read));
}

}  // namespace desktop_kit::update_check
