#pragma once
// The update check: the maker's feed `latest.json` for this app, whether it names a higher version than the running
// one, and which of its downloads fits this platform. Every problem means "no update this time", silently.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop-kit/src/update_feed.hpp"
#include "webui/task.hpp"

namespace desktop_kit::update_check {

// The largest feed read: one names a version and a few downloads per platform, a few kB; a larger answer is no update.
inline constexpr std::size_t max_feed_bytes = 256 * 1024;

// The feed's address: ORVANE_UPDATE_URL unchanged when set, else the maker's site; nullopt while the app is unnamed.
std::optional<std::string> feed_url();
// The app's page on the maker's site.
std::optional<std::string> page_url();

// Fetches the feed (5 s, "updater", at most `max_feed_bytes`) and answers the offer for this build; nullopt when
// DISABLE_UPDATE_CHECK is present, the app is unnamed, or on any failure.
webui::Task<std::optional<UpdateInfo>> check();

}  // namespace desktop_kit::update_check
