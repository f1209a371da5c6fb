#pragma once
// The maker's update feed `latest.json` as text: the version reading and comparison, the document reader and the
// choice of this platform's download. Pure functions, no I/O, for whatever the network answers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
// artifact key given twice in one platform keeps the later artifact. An artifact "url" longer than
// `browser::max_url_bytes` reads as empty.
std::optional<LatestJson> parse_feed(std::string_view text);

// The offer a feed makes to a running version on this operating system and processor; `page` stands in for the
// download when no artifact fits. The offer's version and tag are shown to the user: outside text, capped at about
// 300 characters with control characters replaced.
std::optional<UpdateInfo> newer_than(std::string_view feed, std::string_view running, std::string_view os,
                                     std::string_view arch, std::string_view page);

}  // namespace desktop_kit::update_check
