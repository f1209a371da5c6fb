#include "desktop-kit/src/notice.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/net/http_client.hpp"
#include "base/paths.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/http.hpp"
#include "desktop-kit/src/site.hpp"

namespace desktop_kit::notice {

namespace {

using base::json::Json;

}  // namespace

std::optional<Notice> parse(std::string_view text) {
    auto json = base::json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    Notice notice;
    auto id = base::json::get_string(*json, "id");
    auto body = base::json::get_string(*json, "text");
    auto url = base::json::get_optional_string(*json, "url");
    auto link_text = base::json::get_optional_string(*json, "link_text");
    if (!id || !body || !url || !link_text) return std::nullopt;
    notice.id = std::move(*id);
    notice.text = std::move(*body);
    notice.url = std::move(*url);
    notice.link_text = std::move(*link_text);
    if (auto apps = json->find("apps"); apps != json->end() && !apps->is_null()) {
        if (!apps->is_array()) return std::nullopt;
        notice.apps.emplace();
        for (const auto& app : *apps) {
            if (!app.is_string()) return std::nullopt;
            notice.apps->push_back(app.get<std::string>());
        }
    }
    return notice;
}

webui::Task<std::optional<Notice>> get(std::string url) {
    // Arguments are built outside the co_await expression: g++ 12 destroys temporaries in it twice.
    webui::Task<std::optional<std::string>> getting = http::get_ok(std::move(url), std::chrono::seconds(5), "notice");
    std::optional<std::string> body = co_await getting;
    if (!body) co_return std::nullopt;
    co_return parse(*body);
}

std::optional<Notice> for_app(Notice notice, std::string_view id, std::string_view name,
                              const std::vector<std::string>& dismissed) {
    if (notice.apps && std::find(notice.apps->begin(), notice.apps->end(), id) == notice.apps->end()) {
        return std::nullopt;
    }
    if (std::find(dismissed.begin(), dismissed.end(), notice.id) != dismissed.end()) return std::nullopt;
    constexpr std::string_view placeholder = "{app}";
    std::string shown;
    std::string_view rest = notice.text;
    for (std::size_t at; (at = rest.find(placeholder)) != std::string_view::npos;) {
        shown.append(rest.substr(0, at)).append(name);
        rest.remove_prefix(at + placeholder.size());
    }
    shown.append(rest);
    notice.text = std::move(shown);
    return notice;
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
    co_return for_app(std::move(*notice), app->id, app->name, dismissed_ids());
}

std::optional<std::filesystem::path> dismissed_path() {
    const auto data = base::paths::data_home();
    if (!data) return std::nullopt;
    return *data / "orvane" / "dismissed-notices.json";
}

std::vector<std::string> dismissed_ids() {
    const auto path = dismissed_path();
    if (!path) return {};
    auto text = base::files::read_file(*path);
    if (!text) return {};
    auto json = base::json::parse(*text);
    if (!json || !json->is_array()) return {};
    std::vector<std::string> ids;
    for (const auto& id : *json) {
        if (!id.is_string()) return {};
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

void dismiss(std::string_view id) {
    std::vector<std::string> ids = dismissed_ids();
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.emplace_back(id);
    const auto path = dismissed_path();
    if (!path) return;
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    (void)base::files::write_atomic(*path, base::json::dump_compact(Json(ids)));
}

}  // namespace desktop_kit::notice
