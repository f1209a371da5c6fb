/*
 * Turns the feed text into an offer. parse_feed reads the JSON strictly into LatestJson,
 * parse_version and is_newer compare the feed's version with the running one, and choose picks one
 * artifact for this operating system and processor. newer_than ties these together and falls back
 * to the app's page when no artifact fits or its url was dropped as too long. Nothing here does
 * I/O, and every failure shows as nullopt.
 */
#include "desktop-kit/src/update_feed.hpp"

#include <vector>

#include "base/json.hpp"
#include "base/log.hpp"
#include "desktop-kit/src/browser.hpp"

namespace desktop_kit::update_check {

namespace {

using base::json::Json;

// Accepts an optional '+' followed by decimal digits only, so "007" reads as 7. The value is
// checked against UINT32_MAX after each digit, which means "4294967296" fails at its last digit;
// the 64-bit sum cannot overflow before that check.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A string member that may be absent (then empty); a repeated or non-string one makes the document invalid.
bool read_optional_string(const Json& object, std::string_view key, std::string& into) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // is_repeated_mark flags a key given more than once in the strict parse; such a key is refused
    // just like one of the wrong type.
    if (base::json::is_repeated_mark(*it) || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

std::optional<Artifact> read_artifact(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Artifact artifact;
    auto url = base::json::get_string(value, "url");
    if (!url) return std::nullopt;
    // An address too long to be a web address is as good as none: the offer sends the user to the app's page.
    if (url->size() <= browser::max_url_bytes) artifact.url = std::move(*url);
    // sha256 may be absent, and then it stays empty.
    if (!read_optional_string(value, "sha256", artifact.sha256)) return std::nullopt;
    return artifact;
}

// Tries these in order: the operating system's package keys (for linux, appimage, then deb, then
// tarball); each processor alias as an exact key; any key that contains an alias; and last the
// only artifact when there is one. For example, linux x86_64 with keys {"arm64", "linux-amd64"}
// has no exact match, so it picks "linux-amd64" by substring. preferred.at needs os to be one of
// the three keys, and newer_than calls it only for those.
std::optional<Artifact> choose(const Artifacts& artifacts, std::string_view os, std::string_view arch) {
    static const std::map<std::string_view, std::vector<std::string_view>> preferred{
        {"macos", {"dmg"}}, {"linux", {"appimage", "deb", "tarball"}}, {"windows", {"msi", "exe", "exe_or_msi"}}};
    for (std::string_view key : preferred.at(os)) {
        if (auto it = artifacts.find(std::string(key)); it != artifacts.end()) return it->second;
    }
    static const std::map<std::string_view, std::vector<std::string_view>> aliases{
        {"x86_64", {"x86_64", "amd64", "x64"}}, {"aarch64", {"aarch64", "arm64"}}};
    if (auto listed = aliases.find(arch); listed != aliases.end()) {
        for (std::string_view alias : listed->second) {
            if (auto it = artifacts.find(std::string(alias)); it != artifacts.end()) return it->second;
        }
        // Alias order outranks key order: every key is scanned for "x86_64" before any is scanned
        // for "amd64".
        for (std::string_view alias : listed->second) {
            for (const auto& [key, artifact] : artifacts) {
                if (key.find(alias) != std::string::npos) return artifact;
            }
        }
    } else if (auto it = artifacts.find(std::string(arch)); it != artifacts.end()) {
        return it->second;
    }
    // A lone artifact is taken even when its key names another processor.
    if (artifacts.size() == 1) return artifacts.begin()->second;
    return std::nullopt;
}

// A feed text the banner shows.
std::string shown(std::string_view text) { return base::log::cap_outside_text(text); }

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    const std::size_t first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view third = text.substr(second + 1);
    third = third.substr(0, third.find('.'));
    third = third.substr(0, third.find_first_of("-+"));
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    // The cut leaves a third piece that began with "+" empty, which does not read.
    const auto patch = third.empty() ? std::nullopt : parse_number(third);
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch};
}

// If either side cannot be read, the answer is false, so an unreadable running version never gets
// an offer. The defaulted <=> compares major first, so 0.10.0 is newer than 0.9.9.
bool is_newer(std::string_view a, std::string_view b) {
    const auto left = parse_version(a);
    const auto right = parse_version(b);
    return left && right && *left > *right;
}

std::optional<LatestJson> parse_feed(std::string_view text) {
    auto strict = base::json::parse(text, base::json::Duplicates::refuse_if_read);
    if (!strict || !strict->is_object()) return std::nullopt;
    LatestJson feed;
    auto version = base::json::get_string(*strict, "version");
    if (!version) return std::nullopt;
    feed.version = std::move(*version);
    if (!read_optional_string(*strict, "tag", feed.tag)) return std::nullopt;
    const auto platforms = strict->find("platforms");
    // A feed with no platforms still gives a feed, and the offer then points to the app's page.
    if (platforms == strict->end()) return feed;
    if (base::json::is_repeated_mark(*platforms) || !platforms->is_object()) return std::nullopt;
    // A repeated artifact key is only marked in the strict reading; the later artifact comes from a plain one.
    std::optional<Json> plain;
    // Only these three keys are read; other members of platforms are neither checked nor kept.
    for (const char* os : {"macos", "windows", "linux"}) {
        const auto artifacts = platforms->find(os);
        if (artifacts == platforms->end()) continue;
        if (base::json::is_repeated_mark(*artifacts) || !artifacts->is_object()) return std::nullopt;
        Artifacts& into = feed.platforms[os];
        for (const auto& [key, value] : artifacts->items()) {
            const Json* artifact = &value;
            if (base::json::is_repeated_mark(value)) {
                // The plain parse happens at most once, and only when a repeated artifact key is
                // met; with no callback and exceptions off, a failed parse yields a discarded
                // value.
                if (!plain) plain = Json::parse(text, nullptr, false);
                if (plain->is_discarded()) return std::nullopt;
                artifact = &(*plain)["platforms"][os][key];
            }
            auto read = read_artifact(*artifact);
            if (!read) return std::nullopt;
            into[key] = std::move(*read);
        }
    }
    return feed;
}

// The feed's version must be strictly higher than the running one, so an equal version gives
// nullopt. For example, feed 0.2.0 against 0.1.9 on linux, with only a windows list, gives the
// page address and an empty sha256.
std::optional<UpdateInfo> newer_than(std::string_view feed_text, std::string_view running, std::string_view os,
                                     std::string_view arch, std::string_view page) {
    auto feed = parse_feed(feed_text);
    if (!feed || !is_newer(feed->version, running)) return std::nullopt;
    std::optional<Artifact> chosen;
    if (os == "macos" || os == "linux" || os == "windows") {
        const auto artifacts = feed->platforms.find(std::string(os));
        chosen = choose(artifacts == feed->platforms.end() ? Artifacts{} : artifacts->second, os, arch);
    }
    if (chosen && !chosen->url.empty()) {
        // Only the version and tag pass through shown; the url and the digest are used as the feed
        // gives them.
        return UpdateInfo{shown(feed->version), shown(feed->tag), chosen->url + "?src=updater", chosen->sha256};
    }
    return UpdateInfo{shown(feed->version), shown(feed->tag), std::string(page), ""};
}

}  // namespace desktop_kit::update_check
