#pragma once
// The maker's notices: a short message for its apps, fetched once per launch from the app's own notice file or the
// file for all apps, shown until the user dismisses it. Dismissed ids are kept in one file that the maker's apps
// share. Every failure is silent and ends in no notice.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webui/task.hpp"

namespace desktop_kit::notice {

struct Notice {
    std::string id;
    std::string text;  // "{app}" replaced by the app's name once it is ready to show
    std::optional<std::string> url;
    std::optional<std::string> link_text;
    std::optional<std::vector<std::string>> apps;  // none: every app; empty: no app
    friend bool operator==(const Notice&, const Notice&) = default;
};

// Strict: "id" and "text" required, no key twice, right types, nothing after the object; null means absent.
std::optional<Notice> parse(std::string_view text);

// A 2xx body of `url` (5 s, "notice") read as a notice.
webui::Task<std::optional<Notice>> get(std::string url);

// The notice for this app: its own file, else (only when that gave none) the file for all apps; nullopt when
// DISABLE_UPDATE_CHECK is present, the app is unnamed, or the notice is not for this app or was dismissed.
webui::Task<std::optional<Notice>> fetch();

// The notice ready to show: meant for `id` and not dismissed, with "{app}" replaced by `name`.
std::optional<Notice> for_app(Notice notice, std::string_view id, std::string_view name,
                              const std::vector<std::string>& dismissed);

// <data home>/orvane/dismissed-notices.json; nullopt without a data home.
std::optional<std::filesystem::path> dismissed_path();
// The dismissed ids in file order; empty on any failure.
std::vector<std::string> dismissed_ids();
// Adds an id at the end of the dismissed list; the file is not touched when it is there already.
void dismiss(std::string_view id);

}  // namespace desktop_kit::notice
