/*
 * Replaces the running app bundle with an offered version, in steps that each stop on failure. It
 * finds the bundle from the running executable (or the test seam) and downloads the disk image
 * with a polled curl child. It then checks the digest, attaches the image, copies its app into a
 * hidden staged folder and checks the signing team. Finally it writes the update record and starts
 * a detached shell script, which waits for this process to end, swaps the staged copy in and
 * starts it. A work folder made by mkdtemp holds the download and mount point, and the script
 * removes it. On the next launch, last_failure reads the record to tell whether the swap took
 * effect.
 */
#include "desktop-kit/src/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/browser.hpp"

namespace desktop_kit::self_update {

// Waits up to 300 checks of 0.2 s (about 60 s) for the pid to end, moves the installed bundle
// aside, then moves the staged copy in. On success the aside copy is removed, and the old bundle
// too when the image's app has another name. On failure the aside copy is moved back, the staged
// copy removed and a line appended to the record. Either way the work folder is removed and
// whatever bundle is at dest is started in a new session.
const std::string_view swap_script = R"(pid=$1 staged=$2 dest=$3 old=$4 dir=$5 record=$6 exe=$7
i=0
while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 300 ]; do
  sleep 0.2
  i=$((i + 1))
done
aside="$dest.replaced-$$"
if [ -e "$dest" ] || [ -L "$dest" ]; then
  mv -T -- "$dest" "$aside"
fi
if mv -T -- "$staged" "$dest"; then
  rm -rf -- "$aside"
  if [ "$old" != "$dest" ]; then
    rm -rf -- "$old"
  fi
else
  if [ -e "$aside" ] || [ -L "$aside" ]; then
    mv -T -- "$aside" "$dest"
  fi
  rm -rf -- "$staged"
  echo "the new version couldn't take the old one's place" >> "$record"
fi
rm -rf -- "$dir"
setsid -- "$dest/Contents/MacOS/$exe" </dev/null >/dev/null 2>&1 &
)";

namespace {

using namespace std::chrono_literals;

// Guards executable_seam between set_executable and running_executable.
std::mutex seam_mutex;
std::optional<fs::path> executable_seam;

// fs::canonical resolves links, so the bundle found is its real place on disk; a path that can't
// be resolved gives nullopt, seam or not.
std::optional<fs::path> running_executable() {
    {
        std::lock_guard lock(seam_mutex);
        if (executable_seam) {
            std::error_code error;
            auto resolved = fs::canonical(*executable_seam, error);
            if (error) return std::nullopt;
            return resolved;
        }
    }
    std::error_code error;
    auto resolved = fs::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    return resolved;
}

// Only A to Z change; every other byte, including those of UTF-8 sequences, passes through
// unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view text) { return std::string(base::utf8::trim(text)); }

void remove_all_quietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// Zero when the file is absent, as before curl has created it, so the first bytes written count as
// growth.
std::uint64_t size_on_disk(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// Reads what is waiting on a non-blocking pipe, up to a cap, so a chatty child never blocks on a full pipe.
void drain(base::files::UniqueFd& fd, std::string& into) {
    // A reset descriptor means the pipe reached its end or failed on an earlier call, so there is
    // nothing more to read.
    if (!fd) return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = base::files::retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got > 0) {
            // Past 64 KiB the bytes are still read, so the pipe keeps emptying, but they are
            // dropped.
            if (into.size() < 64 * 1024) into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // End of file or a real error closes the descriptor; EAGAIN only means nothing is waiting
        // right now.
        if (got == 0 || errno != EAGAIN) fd = base::files::UniqueFd();
        return;
    }
}

// A tool's words quoted into our error texts: outside text, trimmed and capped.
std::string tool_message(std::string_view bytes) {
    return base::log::cap_outside_text(base::utf8::trim(base::utf8::lossy(bytes)));
}

// The download, until curl ends; nullopt when it succeeded, else the error text. curl bounds it by itself (size,
// deadline, stall), and so does the loop watching it, which also ends it when the install is stopped.
std::optional<std::string> download(const UpdateInfo& offer, const app::App& app, const fs::path& into,
                                    const std::function<void(const Stage&)>& progress, std::stop_token stop,
                                    const DownloadLimits& limits) {
    // Sent as, for example, "pad/1.2 (update)", built from the app's id and version.
    const std::string user_agent = std::string(app.id) + "/" + std::string(app.version) + " (update)";
    // curl takes whole seconds, so a stall limit of 0 s is passed as 1.
    const std::string stall_seconds = std::to_string(std::max<std::int64_t>(1, limits.stall.count()));
    // --fail turns an HTTP error status into a failing exit. Both protocol options allow only
    // https, redirects included. The speed options end a transfer that runs slower than 1 byte per
    // second for the stall time.
    auto started = base::process::spawn({"curl", "--fail", "--silent", "--show-error", "--location", "--proto",
                                         "=https", "--proto-redir", "=https", "--retry", "2", "--connect-timeout",
                                         "15", "--max-filesize", std::to_string(limits.max_bytes), "--max-time",
                                         std::to_string(limits.deadline.count()), "--speed-limit", "1",
                                         "--speed-time", stall_seconds, "--user-agent", user_agent, "--output",
                                         into.string(), "--url", offer.url},
                                        {.err = base::process::Stdio::pipe});
    if (!started) return "couldn't start curl: " + started.error().root();
    // curl's standard error is made non-blocking next, so drain returns at once when nothing was
    // written and the loop keeps its 200 ms pace.
    base::process::Child curl = std::move(*started);
    ::fcntl(curl.stderr_pipe().get(), F_SETFL, ::fcntl(curl.stderr_pipe().get(), F_GETFL) | O_NONBLOCK);
    std::string errors;
    const auto began = std::chrono::steady_clock::now();
    auto last_growth = began;
    std::uint64_t last_size = 0;
    for (;;) {
        drain(curl.stderr_pipe(), errors);
        // An error from try_wait ends the download with its text; an engaged inner value means
        // curl has exited.
        auto status = curl.try_wait();
        if (!status) return status.error().to_string();
        if (*status) {
            if ((*status)->success()) return std::nullopt;
            // Whatever it wrote last is on the pipe now that it has ended.
            ::fcntl(curl.stderr_pipe().get(), F_SETFL, ::fcntl(curl.stderr_pipe().get(), F_GETFL) & ~O_NONBLOCK);
            while (curl.stderr_pipe()) drain(curl.stderr_pipe(), errors);
            // Leading "curl: " prefixes are dropped. For example, "curl: (22) The requested URL
            // returned error: 404" is reported as "the download failed ((22) The requested URL
            // returned error: 404)".
            std::string_view message = base::utf8::trim(errors);
            while (message.starts_with("curl: ")) message.remove_prefix(6);
            if (base::utf8::trim(message).empty()) return "the download failed";
            return "the download failed (" + tool_message(message) + ")";
        }
        const auto now = std::chrono::steady_clock::now();
        // A stall is judged by the file's size on disk: any change, even a shrink, restarts the
        // stall clock.
        const std::uint64_t size = size_on_disk(into);
        if (size != last_size) {
            last_size = size;
            last_growth = now;
        }
        std::optional<std::string> ended;
        // The checks run in this order, so only the first reason that holds is reported; a stop
        // wins over size, deadline or stall.
        if (stop.stop_requested()) {
            ended = "the install was stopped";
        } else if (size > limits.max_bytes) {
            ended = "the download failed (larger than " + std::to_string(limits.max_bytes) + " bytes)";
        } else if (now - began > limits.deadline) {
            ended = "the download failed (it took too long)";
        } else if (now - last_growth > limits.stall) {
            ended = "the download failed (it stalled)";
        }
        if (ended) {
            // The whole process group is killed and then reaped, so curl has ended before the
            // caller removes the work folder.
            curl.kill_group();
            (void)curl.wait();
            return ended;
        }
        // Reports the bytes on disk once per pass, about every 200 ms.
        progress(Downloading{size});
        std::this_thread::sleep_for(200ms);
    }
}

// The staged copy's path and the path it will take. Both are in the installed bundle's folder and
// named after the image's app.
struct Prepared {
    fs::path staged;
    fs::path dest;
};

// Steps from the attached image to the checked staged copy; the image is detached by the caller.
base::Result<Prepared> stage_new_copy(const fs::path& mount, const fs::path& bundle) {
    std::error_code error;
    fs::directory_iterator entries(mount, error);
    if (error) return base::fail(error.message());
    std::optional<fs::path> found;
    // Takes the first top-level .app entry that is not a link; with several, directory order
    // decides. An error while iterating ends the search, and finding none fails.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const fs::path& path = entries->path();
        std::error_code status_error;
        const auto status = fs::symlink_status(path, status_error);
        if (status_error || fs::is_symlink(status)) continue;
        if (path.extension() == ".app") {
            found = path;
            break;
        }
    }
    if (!found) return base::fail("the disk image holds no app");
    const fs::path folder = bundle.parent_path();
    if (folder.empty()) return base::fail("the app has no folder");
    const std::string name = base::utf8::lossy(found->filename().string());
    // Example: an image holding Pad.app, installed as /Applications/Old.app, gives staged
    // /Applications/.Pad.app.update and dest /Applications/Pad.app, so the script's move stays
    // inside one folder.
    Prepared prepared{folder / ("." + name + ".update"), folder / name};
    // A staged copy left by an earlier attempt is cleared before ditto writes there.
    remove_all_quietly(prepared.staged);
    if (auto failed = run({"ditto", found->string(), prepared.staged.string()})) {
        return base::fail("couldn't copy the new version (" + *failed + ")");
    }
    // The signature checks run only when the installed bundle has a team. run returns text only on
    // failure, so a truthy result means verification failed.
    if (const auto team = team_of(bundle)) {
        if (run({"codesign", "--verify", "--deep", "--strict", prepared.staged.string()})) {
            remove_all_quietly(prepared.staged);
            return base::fail("the new version's signature doesn't hold");
        }
        // Compared as optionals: a new copy with no team, or with another team, is removed and
        // refused.
        if (team_of(prepared.staged) != team) {
            remove_all_quietly(prepared.staged);
            return base::fail("the new version is signed by someone else");
        }
    }
    return prepared;
}

// Steps from the download to the detach; the caller removes the work folder on failure.
base::Result<Prepared> fetch_and_stage(const UpdateInfo& offer, const app::App& app, const fs::path& work,
                                       const fs::path& bundle, const std::function<void(const Stage&)>& progress,
                                       std::stop_token stop, const DownloadLimits& limits) {
    // The download lands in the private work folder under the url's last part, for example
    // App-1.2.dmg.
    const fs::path download_path = work / file_name(offer.url);
    if (auto failed = download(offer, app, download_path, progress, stop, limits)) return base::fail(*failed);

    progress(Verifying{});
    auto digest = sha256(download_path);
    if (!digest) return base::fail("couldn't read the download: " + digest.error().to_string());
    // The published digest is trimmed and lower-cased to match sha256's lower-case hex, so "
    // AB12\n" becomes "ab12".
    const std::string published = ascii_lower(base::utf8::trim(offer.sha256));
    if (published != *digest) return base::fail("the download doesn't match the published digest");

    const fs::path mount = work / "mount";
    std::error_code error;
    fs::create_directories(mount, error);
    if (error) return base::fail(error.message());
    // The image is attached read-only at a mount point inside the work folder, with browsing and
    // auto-open turned off.
    if (auto failed = run({"hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen", "-quiet", "-mountpoint",
                           mount.string(), download_path.string()})) {
        return base::fail("couldn't open the disk image (" + *failed + ")");
    }
    // The image is detached and the download deleted whether staging worked or not; neither
    // outcome changes what is returned.
    auto prepared = stage_new_copy(mount, bundle);
    (void)run({"hdiutil", "detach", "-quiet", "-force", mount.string()});
    fs::remove(download_path, error);
    return prepared;
}

}  // namespace

// The version goes into the work folder's name and the record. For example, "1.2.0-rc1" passes,
// while "1..2", "1/2", an empty text and 21 bytes fail.
bool plain_version(std::string_view version) {
    if (version.empty() || version.size() > 20 || version.find("..") != std::string_view::npos) return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::string file_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (last.empty() || last.front() == '.' || last.find(':') != std::string_view::npos ||
        last.find('\\') != std::string_view::npos) {
        return "update";
    }
    return std::string(last);
}

bool owned_by_me(const fs::path& bundle, const fs::path& folder) {
    // The pid in the name keeps two running processes from using the same probe.
    const fs::path probe = folder / (".update-probe-" + std::to_string(::getpid()));
    // Exclusive and without following links: a file or link planted under the probe's name is never written through.
    base::files::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return false;
    // Creating the probe shows the folder is writable. The owner the system gave the probe is then
    // compared with the one stat reports for the bundle, after the probe is removed.
    struct stat probe_stat {};
    const bool probe_read = ::fstat(fd.get(), &probe_stat) == 0;
    fd = base::files::UniqueFd();
    ::unlink(probe.c_str());
    struct stat bundle_stat {};
    if (!probe_read || ::stat(bundle.c_str(), &bundle_stat) != 0) return false;
    return probe_stat.st_uid == bundle_stat.st_uid;
}

// Example: running /Applications/Pad.app/Contents/MacOS/pad with a url ending in ".DMG" gives
// /Applications/Pad.app. The folder between MacOS and the bundle is not checked by name, and a
// bundle at the root or not ending in .app gives nullopt.
std::optional<fs::path> target(std::string_view url) {
    const std::string name = file_name(url);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || ascii_lower(std::string_view(name).substr(dot + 1)) != "dmg") return std::nullopt;
    const auto executable = running_executable();
    if (!executable) return std::nullopt;
    const fs::path macos = executable->parent_path();
    if (macos.filename() != "MacOS") return std::nullopt;
    const fs::path bundle = macos.parent_path().parent_path();
    if (bundle.extension() != ".app" || !bundle.has_parent_path() || bundle.parent_path() == bundle) {
        return std::nullopt;
    }
    if (!owned_by_me(bundle, bundle.parent_path())) return std::nullopt;
    return bundle;
}

// The string checks come first. target, which resolves the executable and creates a probe file,
// runs only when they all pass.
bool installable(const UpdateInfo& offer) {
    return !offer.sha256.empty() && plain_version(offer.version) && browser::is_web_url(offer.url) &&
           ascii_lower(offer.url).starts_with("https://") && target(offer.url).has_value();
}

std::optional<fs::path> record_file() {
    const app::App* app = app::get();
    const auto data = base::paths::data_home();
    if (app == nullptr || !data) return std::nullopt;
    // There is one record per app id, so different apps never share one.
    return *data / "orvane" / "updates" / (std::string(app->id) + ".txt");
}

std::optional<std::string> run(const std::vector<std::string>& argv) {
    base::process::RunOptions options;
    // Copying a large app off an image can take minutes; a tool that hangs for good must not hold the install.
    options.timeout = std::chrono::minutes(15);
    options.output_cap = 1u << 20;
    auto result = base::process::run(argv, options);
    if (!result) return result.error().root();
    if (result->succeeded()) return std::nullopt;
    // The error text prefers the tool's standard error, cut to outside-text size, and falls back
    // to its exit status when that is empty.
    std::string message = tool_message(result->stderr_text);
    if (message.empty()) {
        message = base::process::ExitStatus{result->exit_code, result->signal}.to_string();
    }
    return message;
}

std::optional<std::string> team_of(const fs::path& path) {
    base::process::RunOptions options;
    options.timeout = std::chrono::minutes(2);
    options.output_cap = 1u << 20;
    auto result = base::process::run({"codesign", "-d", "--verbose=2", path.string()}, options);
    if (!result) return std::nullopt;
    // The details come from codesign's standard error. Only the first line starting with
    // "TeamIdentifier=" counts; an empty value or "not set" means no team, as does a failure to
    // run.
    std::string_view rest = result->stderr_text;
    const std::string text = base::utf8::lossy(rest);
    std::string_view lines = text;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        constexpr std::string_view key = "TeamIdentifier=";
        if (!line.starts_with(key)) continue;
        std::string team = trimmed(line.substr(key.size()));
        if (team.empty() || team == "not set") return std::nullopt;
        return team;
    }
    return std::nullopt;
}

base::Result<std::string> sha256(const fs::path& path) { return base::digest::sha256_file(path); }

std::optional<std::string> install(const UpdateInfo& offer, const std::function<void(const Stage&)>& progress,
                                   std::stop_token stop, const DownloadLimits& limits) {
    // The version is checked here because it goes into the work folder's name below.
    const auto bundle = plain_version(offer.version) ? target(offer.url) : std::nullopt;
    if (!bundle) return "this copy can't update itself";
    const app::App* app = app::get();
    if (app == nullptr) return "the app isn't named";

    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    // Without a usable temp directory, the folder goes under /tmp.
    if (error) temp = "/tmp";
    // A private folder of a fresh name: nothing another user prepared can be in it.
    std::string pattern = (temp / (std::string(app->id) + "-update-" + offer.version + "-XXXXXX")).string();
    // For example, "pad-update-1.2-XXXXXX", whose X's mkdtemp replaces in place.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return "couldn't make " + pattern + ": " + base::files::system_error_text(errno);
    }
    const fs::path work = pattern;

    progress(Downloading{0});
    auto prepared = fetch_and_stage(offer, *app, work, *bundle, progress, stop, limits);
    // A failure at any step removes the whole work folder, and the download and mount point with
    // it.
    if (!prepared) {
        remove_all_quietly(work);
        return prepared.error().to_string();
    }

    progress(Installing{});
    // The record's first line is the version being installed; the script appends a second line
    // only on failure. If the record can't be written, the script writes into the work folder
    // instead, which it then removes, so last_failure has nothing to read.
    std::optional<fs::path> record = record_file();
    if (record) {
        fs::create_directories(record->parent_path(), error);
        if (error || !base::files::write_atomic(*record, offer.version + "\n")) record.reset();
    }
    const fs::path result_path = record ? *record : work / "result";
    const auto executable = running_executable();
    // The new bundle is started under the running executable's file name; this is empty when the
    // executable can't be resolved.
    const std::string executable_name = executable ? executable->filename().string() : std::string();
    // "sh" fills $0, so the script's $1 to $7 are the pid, staged copy, dest, old bundle, work
    // folder, record and executable name.
    auto started = base::process::spawn_detached({"/bin/sh", "-c", std::string(swap_script), "sh",
                                                  std::to_string(::getpid()), prepared->staged.string(),
                                                  prepared->dest.string(), bundle->string(), work.string(),
                                                  result_path.string(), executable_name});
    // When the script can't start, the staged copy and the record are removed so that no later
    // launch reports a failed swap.
    if (!started) {
        remove_all_quietly(prepared->staged);
        if (record) fs::remove(*record, error);
        return "couldn't start the install (" + started.error().root() + ")";
    }
    return std::nullopt;
}

std::optional<std::string> last_failure() {
    const auto record = record_file();
    if (!record) return std::nullopt;
    // An unreadable or non-UTF-8 record is left in place and reports nothing. Any other record is
    // deleted before it is judged, so it is reported at most once.
    auto text = base::files::read_file(*record, 1u << 20);
    if (!text || !base::utf8::is_valid(*text)) return std::nullopt;
    std::error_code error;
    fs::remove(*record, error);
    const app::App* app = app::get();
    if (app == nullptr) return std::nullopt;

    std::vector<std::string> lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Lines are split on "\n" with a trailing "\r" dropped and blank lines skipped, so CRLF
        // text reads the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string kept = trimmed(line);
        if (!kept.empty()) lines.push_back(std::move(kept));
    }
    // Example: a record "1.3" read by version 1.2 means the swap did not take and no reason was
    // written, so the fixed text is returned. "1.3" plus a script line gives that line. Read by
    // 1.3 itself, the update took and nothing is reported.
    if (lines.empty() || !update_check::is_newer(lines[0], app->version)) return std::nullopt;
    if (lines.size() > 1) return base::log::cap_outside_text(lines[1]);
    return "the update didn't finish after the app quit";
}

namespace testing {

void set_executable(std::optional<fs::path> path) {
    // Set under the same lock that running_executable reads it with.
    std::lock_guard lock(seam_mutex);
    executable_seam = std::move(path);
}

}  // namespace testing

}  // namespace desktop_kit::self_update
