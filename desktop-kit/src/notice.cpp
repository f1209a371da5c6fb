#include "desktop-kit/src/notice.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/net/http_client.hpp"
#include "base/paths.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/http.hpp"
#include "desktop-kit/src/site.hpp"

namespace desktop_kit::notice {

namespace {

using base::json::Json;

}  // namespace

webui::Task<std::optional<Notice>> get(std::string url) {
    // Arguments are built outside the co_await expression: g++ 12 destroys temporaries in it twice.
    webui::Task<std::optional<std::string>> getting =
        http::get_ok(std::move(url), std::chrono::seconds(5), "notice", max_notice_bytes);
    std::optional<std::string> body = co_await getting;
    if (!body) co_return std::nullopt;
    auto read = [text = std::move(*body)] { return parse(text); };
    co_return co_await file_worker::run(std::move(read));
}

webui::Task<std::optional<Notice>> fetch() {
    if (std::getenv("DISABLE_UPDATE_CHECK") != nullptr) co_return std::nullopt;
    const app::App* app = app::get();
    if (app == nullptr) co_return std::nullopt;
    webui::Task<std::optional<Notice>> own = get(site::url("/downloads/" + base::net::percent_encode(app->id) + "/notice.json"));
    std::optional<Notice> notice = co_await own;
    if (!notice) {
        webui::Task<std::optional<Notice>> shared = get(site::url("/downloads/notice.json"));
        notice = co_await shared;
    }
    if (!notice) co_return std::nullopt;
    auto choose = [shown = std::move(*notice), app] { return for_app(shown, app->id, app->name, dismissed_ids()); };
    co_return co_await file_worker::run(std::move(choose));
}

std::optional<std::filesystem::path> dismissed_path() {
    const auto data = base::paths::data_home();
    if (!data) return std::nullopt;
    return *data / "orvane" / "dismissed-notices.json";
}

std::vector<std::string> dismissed_ids() {
    const auto path = dismissed_path();
    if (!path) return {};
    auto text = base::files::read_file(*path, max_dismissed_bytes);
    if (!text) return {};
    return parse_dismissed(*text);
}

void dismiss(std::string_view id) {
    const auto path = dismissed_path();
    if (!path) return;
    // A list that is there but cannot be read (past the cap, not a file) may hold the dismissals of every app of the
    // maker: it is left as it is, and this dismissal lasts for this run only. A text that reads but is no list of ids
    // is replaced, as before.
    auto text = base::files::read_file_if_exists(*path, max_dismissed_bytes);
    if (!text) return;
    std::vector<std::string> ids = *text ? parse_dismissed(**text) : std::vector<std::string>{};
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.emplace_back(id);
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    (void)base::files::write_atomic(*path, base::json::dump_compact(Json(ids)));
}

}  // namespace desktop_kit::notice
