#pragma once
// The maker's notices: a short message for its apps, fetched once per launch from the app's own notice file or the
// file for all apps, shown until the user dismisses it. Dismissed ids are kept in one file that the maker's apps
// share. Every failure is silent and ends in no notice.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-kit/src/notice_file.hpp"
#include "webui/task.hpp"

namespace desktop_kit::notice {

// The largest notice file read: a notice is a line of text and a link, well under a kB.
inline constexpr std::size_t max_notice_bytes = 64 * 1024;
// The largest dismissed list read. It grows by one id per notice dismissed and is never pruned: this holds tens of
// thousands of ids. A larger file reads as empty, like any other unreadable one, but a dismissal never replaces it.
inline constexpr std::size_t max_dismissed_bytes = 1024 * 1024;

// A 2xx body of `url` (5 s, "notice", at most `max_notice_bytes`) read as a notice.
webui::Task<std::optional<Notice>> get(std::string url);

// The notice for this app: its own file, else (only when that gave none) the file for all apps; nullopt when
// DISABLE_UPDATE_CHECK is present, the app is unnamed, or the notice is not for this app or was dismissed.
webui::Task<std::optional<Notice>> fetch();

// <data home>/orvane/dismissed-notices.json; nullopt without a data home.
std::optional<std::filesystem::path> dismissed_path();
// The dismissed ids in file order; empty on any failure.
std::vector<std::string> dismissed_ids();
// Adds an id at the end of the dismissed list; the file is not touched when it is there already, or when it exists
// but cannot be read (a text that is no list of ids is replaced). Blocking: the
// window calls it through the kit's file worker.
void dismiss(std::string_view id);

}  // namespace desktop_kit::notice
