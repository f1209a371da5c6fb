#pragma once
// The self-updater: replaces an installed app bundle (Name.app/Contents/MacOS/<executable>) with the offered version.
// It downloads the disk image with curl, checks its published SHA-256, attaches it with hdiutil, copies the app out
// with ditto into a hidden folder next to the installed one, checks that the new copy is signed by the same team
// (codesign), writes an update record, and starts a shell script that swaps the bundles once this process has ended
// and starts the new app. Only offers over https with a digest, a plain version and a bundle the user owns qualify.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "desktop-kit/src/update_check.hpp"

namespace desktop_kit::self_update {

namespace fs = std::filesystem;
using update_check::UpdateInfo;

// How far an install has come, in this order.
struct Downloading {
    std::uint64_t bytes = 0;  // of the download on disk so far
    friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Verifying {
    friend bool operator==(const Verifying&, const Verifying&) = default;
};
struct Installing {
    friend bool operator==(const Installing&, const Installing&) = default;
};
using Stage = std::variant<Downloading, Verifying, Installing>;

// A version text that may name folders: 1 to 20 of [A-Za-z0-9.-], without "..".
bool plain_version(std::string_view version);

// Whether the offer can be installed in place: a digest, an https web address naming a .dmg, a plain version, and a
// running bundle the user owns in a folder the user can write to.
bool installable(const UpdateInfo& offer);

// What bounds the download, as every other transfer is bounded.
struct DownloadLimits {
    std::uint64_t max_bytes = std::uint64_t{512} << 20;            // a disk image larger than this is refused
    std::chrono::seconds deadline = std::chrono::minutes(30);      // for the whole download
    std::chrono::seconds stall = std::chrono::seconds(60);         // with no new byte on disk for this long
};

// Installs the offer; nullopt on success (the swap script runs: end the process now), else the error text. Blocks for
// the whole download; `progress` is called on the calling thread. A stop requested through `stop` (the banner went
// away) ends the download at its next look, within about 200 ms, and the install fails.
std::optional<std::string> install(const UpdateInfo& offer, const std::function<void(const Stage&)>& progress,
                                   std::stop_token stop = {}, const DownloadLimits& limits = {});

// Why the last install did not take effect, read once: the update record is deleted when read.
std::optional<std::string> last_failure();

// The installed bundle the url's download could replace.
std::optional<fs::path> target(std::string_view url);
// True when a probe can be created in `folder` and its owner owns `bundle`.
bool owned_by_me(const fs::path& bundle, const fs::path& folder);
// <data home>/orvane/updates/<id>.txt; nullopt while the app is unnamed or without a data home.
std::optional<fs::path> record_file();
// A signed bundle's team identifier, from `codesign -d --verbose=2`.
std::optional<std::string> team_of(const fs::path& path);
// Runs a command to its end with null input; nullopt on success, else its standard error (trimmed, capped at about
// 300 characters, control characters replaced) or exit status.
std::optional<std::string> run(const std::vector<std::string>& argv);
// The download's file name: the url's last part without query or fragment, else "update".
std::string file_name(std::string_view url);
// The file's SHA-256 as 64 lower-case hex digits, read through a fixed buffer.
base::Result<std::string> sha256(const fs::path& path);

// The script that swaps the bundles; parameters: pid, staged, dest, old, work folder, record, executable name.
extern const std::string_view swap_script;

namespace testing {
// Stands in for /proc/self/exe (nullopt: the real one again). Test code only; no setting of the program reaches it.
void set_executable(std::optional<fs::path> path);
}  // namespace testing

}  // namespace desktop_kit::self_update
