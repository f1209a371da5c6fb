#pragma once
// Anonymous usage statistics: a few events per install, queued in a small file and sent in batches as a GET ping to
// the maker's site. Nothing is recorded or sent without the app's identity record, while an opt-out variable is set
// (in the process environment or the login shell's), before the notice bar was shown, or after the user turned it
// off. Nothing here reports a failure: every failure leaves the statistics quietly as they were.
//
// Files live in <data home>/orvane/telemetry/<App.folder>: `telemetry.json` (the state, replaced atomically) and
// `events.jsonl` (the queue, appended in place). Two windows of the app may run at once, so every read-modify-write
// of them holds `IO` (threads of this process) and the folder's lock (other processes), re-reads what is stored and
// applies only this process's change; a batch is taken, sent and forgotten under `FLUSHING` and a lock file of its
// own, so no two processes send the same lines. A state file that is there but does not read is never taken for
// defaults: nothing is recorded or sent until it reads again or the user answers the notice bar again.
//
// The operations below that touch files are blocking: the window calls them through the kit's file worker, never
// on its own thread. A change that cannot be stored yet (another window holds the folder's lock past its 5 s, or a
// write fails) is kept in memory, counts for this process at once, and is retried on the file worker until it lands.
// A closing process waits for the retry only while another window's lock holds it up: a write that failed (a
// read-only or full disk) gets one last try at the close, and the process ends without it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "desktop-kit/src/telemetry_format.hpp"
#include "desktop-kit/src/async_lock.hpp"
#include "webui/task.hpp"

namespace desktop_kit::telemetry {

namespace fs = std::filesystem;

// A custom event's property: a text (unchanged), a flag ("yes"/"no") or a count (decimal).
using PropValue = std::variant<std::string, bool, std::uint32_t>;

struct AppStarted {};
struct AppInstalled {};
struct UpdateOffered {
    std::string version;
};
struct UpdateClicked {
    std::string version;
};
struct Custom {
    std::string_view name;
    std::vector<std::pair<std::string_view, PropValue>> props;
};
struct Milestone {
    std::string_view name;
};
using Event = std::variant<AppStarted, AppInstalled, UpdateOffered, UpdateClicked, Custom, Milestone>;

struct Batch {
    std::vector<Line> lines;  // 1 to 200, oldest first
    std::string install_id;
};

inline constexpr std::uintmax_t queue_limit = 262'143;     // bytes; a larger queue takes no new events
// A queue this large was not written by us (appends stop at the limit above): it is dropped whole, unread.
inline constexpr std::size_t queue_read_cap = 1u << 20;
inline constexpr std::size_t state_read_cap = 1u << 20;
inline constexpr std::size_t batch_bytes = 4'000;           // line bytes per batch (each line plus one)
inline constexpr std::size_t batch_lines = 200;
inline constexpr int batches_per_pass = 10;

// Held around every read-modify-write of the two files, with the folder's lock inside it.
extern std::mutex IO;
// Held while one batch is taken, sent and forgotten. UI tasks only. Taken before `IO`, never while holding it.
extern AsyncLock FLUSHING;

// Called by the banner strip and the update check, through the file worker.
void record(const Event& event, const base::Clock& clock = base::system_clock());
void record_at(const Event& event, std::uint64_t now);
std::optional<bool> consent();
// The user's answer in the notice bar, from the window's thread: this process goes by it at once (after "Turn off"
// it sends nothing more), and the file worker stores it. `set_consent` is the same, stored on the calling thread.
void answer(bool allowed);
void set_consent(bool allowed);
void mark_informed();
bool active();
bool env_blocks();
// Reads the login environment once per process (on a worker thread), records `AppStarted` once per process, and
// answers whether the notice bar is to be shown.
webui::Task<bool> start(const base::Clock& clock = base::system_clock());
// 10 s, then a sending pass every 300 s after the previous one ended. Never ends.
webui::Task<> flush_forever(const base::Clock& clock = base::system_clock());

// One sending pass to the maker's ping address, when sending is active.
webui::Task<> flush(const base::Clock& clock);
// Up to 10 batches to `address`; the first failure ends the pass and leaves its batch queued.
webui::Task<> flush_to(std::string address, fs::path dir, std::uint64_t now);

std::optional<fs::path> dir();
std::vector<std::string> opt_out_vars();
// True when an opt-out value blocks: trimmed, not empty, and none of "0", "no", "false" in any letter case.
bool value_blocks(std::string_view value);
// The stored state: defaults when there is no file; nullopt when a file is there but does not read.
std::optional<State> load_state(const fs::path& dir);
// False when the file could not be replaced.
bool save_state(const fs::path& dir, const State& state);
// Appends in place: never through a link, never into anything but a regular file, never waiting on a FIFO.
void append(const fs::path& dir, const std::vector<Line>& lines);
// False when the queue could not be replaced (or, for no lines, removed).
bool rewrite(const fs::path& dir, const std::vector<Line>& lines);
std::optional<Batch> next_batch(const fs::path& dir, std::uint64_t now);
// Drops the sent lines from the front of the queue: only while the front still holds them, so that lines queued
// after a "Turn off" in another window are never taken for sent ones. False when it could not be done now.
bool forget_sent(const fs::path& dir, const std::vector<Line>& sent);
Line make_line(const Event& event, std::uint64_t now);
// The ping's JSON body for a batch sent at `now`.
std::string ping_body(const Batch& batch, std::uint64_t now);
// `address` with "b=" and the body in URL-safe Base64 without padding.
std::string ping_url(std::string_view address, const Batch& batch, std::uint64_t now);
// Unix seconds of the clock's wall time, 0 before 1970.
std::uint64_t unix_now(const base::Clock& clock);

namespace testing {
// Forgets the process-wide cells (login environment, launch id, the start flag, unsaved changes), as a new process
// would.
void reset_process_state();
// How long a read-modify-write waits for another process's folder lock (5 s unless set).
void set_lock_patience(std::chrono::milliseconds patience);
// Sets the login environment as if the login shell had been read.
void set_login_env(std::map<std::string, std::string> vars);
}  // namespace testing

}  // namespace desktop_kit::telemetry
