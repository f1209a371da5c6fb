#pragma once
// The update check: the maker's feed `latest.json` for this app, whether it names a higher version than the running
// one, and which of its downloads fits this platform. Every problem means "no update this time", silently.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "webui/task.hpp"

namespace desktop_kit::update_check {

struct Artifact {
    std::string url;
    std::string sha256;  // hexadecimal; empty when the feed gives none
};

// Artifacts of one operating system by key, in ascending byte order of the keys.
using Artifacts = std::map<std::string, Artifact>;

// The feed document. `platforms` holds "macos", "windows" and "linux" when the feed gives them.
struct LatestJson {
    std::string version;
    std::string tag;
    std::map<std::string, Artifacts> platforms;
};

// An offered update.
struct UpdateInfo {
    std::string version;  // the feed's, exactly as written
    std::string tag;
    std::string url;     // the chosen download with "?src=updater", or the app's page
    std::string sha256;  // the chosen download's digest as written; empty without one
    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const Version&) const = default;
};

// major.minor.patch after leading "v"s; a fourth piece and anything after "-" or "+" in the third are ignored.
std::optional<Version> parse_version(std::string_view text);

// Both readable and `a` higher than `b`.
bool is_newer(std::string_view a, std::string_view b);

// Strict: a field given twice, a wrong type or a missing "version" or artifact "url" makes the document invalid; an
// artifact key given twice in one platform keeps the later artifact.
std::optional<LatestJson> parse_feed(std::string_view text);

// The offer a feed makes to a running version on this operating system and processor; `page` stands in for the
// download when no artifact fits.
std::optional<UpdateInfo> newer_than(std::string_view feed, std::string_view running, std::string_view os,
                                     std::string_view arch, std::string_view page);

// The feed's address: ORVANE_UPDATE_URL unchanged when set, else the maker's site; nullopt while the app is unnamed.
std::optional<std::string> feed_url();
// The app's page on the maker's site.
std::optional<std::string> page_url();

// Fetches the feed (5 s, "updater") and answers the offer for this build; nullopt when DISABLE_UPDATE_CHECK is
// present, the app is unnamed, or on any failure.
webui::Task<std::optional<UpdateInfo>> check();

}  // namespace desktop_kit::update_check
