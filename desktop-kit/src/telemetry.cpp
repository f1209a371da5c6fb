#include "desktop-kit/src/telemetry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/http.hpp"
#include "desktop-kit/src/platform.hpp"
#include "desktop-kit/src/shell.hpp"
#include "desktop-kit/src/site.hpp"

namespace desktop_kit::telemetry {

std::mutex IO;
AsyncLock FLUSHING;

namespace {

using base::json::Json;
using base::json::OrderedJson;
using namespace std::chrono_literals;

// Set-once cells of the process.
struct ProcessCells {
    std::mutex mutex;
    std::optional<std::map<std::string, std::string>> login_env;
    std::optional<std::string> launch_id;
    bool started = false;
};
ProcessCells& cells() {
    static ProcessCells* c = new ProcessCells;  // never freed: read from any thread until the process ends
    return *c;
}

// How long a read-modify-write waits for another process's folder lock before it is retried later.
std::atomic<std::chrono::milliseconds::rep> lock_patience_ms{5'000};

// Retries of unsaved changes start after a second and back off to a minute.
constexpr std::chrono::milliseconds first_retry{1'000};
constexpr std::chrono::milliseconds last_retry{60'000};

// A batch taken for sending, with the lock that keeps every other process from sending until it is forgotten.
struct Claimed {
    base::files::AdvisoryLock sending;
    std::vector<Line> lines;
    std::string url;
};

// What this process has changed but not stored yet: the user's answer, the bar having been shown, events, and a
// batch the endpoint accepted that is still in the queue. Nothing here is dropped because another window held the
// folder's lock or a write failed: it is retried on the file worker until it lands. Until then an answer is what
// `consent` gives, and "Turn off" stops this process's sending at once.
struct Unsaved {
    std::mutex mutex;
    std::optional<fs::path> folder;
    std::optional<bool> consent;
    bool informed = false;
    std::vector<std::pair<Event, std::uint64_t>> events;
    // Keeps the sending lock, so no process sends these lines again before they are off the queue.
    std::shared_ptr<Claimed> unforgotten;
    // "Turn off" was chosen in this process: it sends nothing more, whatever is stored or chosen elsewhere.
    bool turned_off = false;
    bool retry_posted = false;
    std::chrono::milliseconds next_retry = first_retry;

    bool empty() const { return !consent && !informed && events.empty() && !unforgotten; }
};
Unsaved& unsaved() {
    static Unsaved* u = new Unsaved;  // never freed: the file worker's retries may run until the process ends
    return *u;
}

bool turned_off() {
    std::lock_guard lock(unsaved().mutex);
    return unsaved().turned_off;
}

std::optional<std::map<std::string, std::string>> login_env() {
    std::lock_guard lock(cells().mutex);
    return cells().login_env;
}

std::string launch_id() {
    std::lock_guard lock(cells().mutex);
    if (!cells().launch_id) cells().launch_id = base::random::hex(16).value_or(std::string());
    return *cells().launch_id;
}

fs::path state_path(const fs::path& dir) { return dir / "telemetry.json"; }
fs::path queue_path(const fs::path& dir) { return dir / "events.jsonl"; }

fs::path sending_lock_path(const fs::path& dir) { return dir / "sending.lock"; }

// What is at one of our file paths, looked at without following a link.
enum class Entry { missing, regular, other };
Entry entry_at(const fs::path& path, std::uintmax_t* size = nullptr) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Entry::missing : Entry::other;
    if (!S_ISREG(info.st_mode)) return Entry::other;
    if (size != nullptr) *size = static_cast<std::uintmax_t>(info.st_size);
    return Entry::regular;
}

// Removes what we could not have written at one of our paths (a link, a FIFO, a folder): the entry itself, never
// what a link points to, so the statistics recover instead of stalling on it for good.
void remove_foreign(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// A queue of 256 KiB or more, or anything but a regular file in its place, takes no new events.
bool takes_no_events(const fs::path& dir) {
    std::uintmax_t size = 0;
    const Entry entry = entry_at(queue_path(dir), &size);
    return entry == Entry::other || (entry == Entry::regular && size > queue_limit);
}

// The queue's text; nullopt when there is none or it cannot be read now. Anything we could not have written (a link,
// a FIFO, a file over the read cap) is removed unread, so the statistics recover instead of stalling on it for good.
std::optional<std::string> read_queue(const fs::path& dir) {
    std::uintmax_t size = 0;
    const Entry entry = entry_at(queue_path(dir), &size);
    if (entry == Entry::missing) return std::nullopt;
    if (entry == Entry::regular && size <= queue_read_cap) {
        auto text = base::files::read_file(queue_path(dir), queue_read_cap);
        if (!text) return std::nullopt;
        return std::move(*text);
    }
    remove_foreign(queue_path(dir));
    return std::nullopt;
}

// Both locks of a read-modify-write: this process's threads, then other processes.
struct Locked {
    std::unique_lock<std::mutex> io;
    base::files::FolderLock folder;
};
base::Result<Locked> lock_files(const fs::path& dir, bool create) {
    if (create) {
        std::error_code error;
        fs::create_directories(dir, error);
    }
    std::unique_lock io(IO);
    auto folder = base::files::lock_folder(dir, std::chrono::milliseconds(lock_patience_ms.load()));
    if (!folder) return base::fail(std::move(folder).error());
    return Locked{std::move(io), std::move(*folder)};
}

bool sends(const State& state) { return state.consent == true || (!state.consent && state.informed); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string prop_text(const PropValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "yes" : "no";
    return std::to_string(std::get<std::uint32_t>(value));
}

}  // namespace

std::optional<fs::path> dir() {
    const app::App* app = app::get();
    if (app == nullptr) return std::nullopt;
    const fs::path base = base::paths::data_home().value_or(fs::path("."));
    return base / "orvane" / "telemetry" / fs::path(std::string(app->folder));
}

std::vector<std::string> opt_out_vars() {
    std::vector<std::string> names{"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "ORVANE_NO_TELEMETRY"};
    if (const app::App* app = app::get()) {
        std::string own;
        for (char c : app->id) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c == '-' || c == '.') c = '_';
            own += c;
        }
        names.push_back(own + "_NO_TELEMETRY");
    }
    return names;
}

bool value_blocks(std::string_view value) {
    const std::string lower = ascii_lower(base::utf8::trim(value));
    return !lower.empty() && lower != "0" && lower != "no" && lower != "false";
}

bool env_blocks() {
    const auto login = login_env();
    for (const auto& name : opt_out_vars()) {
        std::optional<std::string> value;
        if (const char* own = std::getenv(name.c_str()); own != nullptr && base::utf8::is_valid(own)) {
            value = own;
        } else if (!login) {
            value = "1";  // until the login shell has been read, a missing variable counts as set
        } else if (auto found = login->find(name); found != login->end()) {
            value = found->second;
        }
        if (!value) continue;
        if (name == "DISABLE_UPDATE_CHECK" || value_blocks(*value)) return true;
    }
    return false;
}

std::optional<State> load_state(const fs::path& dir) {
    auto text = base::files::read_file_if_exists(state_path(dir), state_read_cap);
    if (!text) return std::nullopt;
    if (!*text) return State{};
    return parse_state(**text);
}

bool save_state(const fs::path& dir, const State& state) {
    std::error_code error;
    fs::create_directories(dir, error);
    return base::files::write_atomic(state_path(dir), state_text(state)).has_value();
}

void append(const fs::path& dir, const std::vector<Line>& lines) {
    std::error_code error;
    fs::create_directories(dir, error);
    // Without blocking (a FIFO with no reader fails at once instead of waiting for one) and never through a link;
    // whatever opened must be a regular file before a byte goes in.
    base::files::UniqueFd fd(base::files::retry_eintr([&] {
        return ::open(queue_path(dir).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    }));
    if (!fd) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    for (const auto& line : lines) {
        const std::string text = line_text(line) + "\n";
        // One write per line, so a line is never split by another writer; a failed one is skipped.
        (void)base::files::retry_eintr([&] { return ::write(fd.get(), text.data(), text.size()); });
    }
}

bool rewrite(const fs::path& dir, const std::vector<Line>& lines) {
    std::error_code error;
    if (lines.empty()) return fs::remove(queue_path(dir), error) || !error;
    std::string text;
    for (const auto& line : lines) text += line_text(line) + "\n";
    return base::files::write_atomic(queue_path(dir), text).has_value();
}

std::uint64_t unix_now(const base::Clock& clock) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

Line make_line(const Event& event, std::uint64_t now) {
    Line line;
    line.t = now;
    line.l = launch_id();
    const app::App* app = app::get();
    line.av = app != nullptr ? std::string(app->version) : std::string("unknown");
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AppStarted>) {
                line.n = "app_started";
            } else if constexpr (std::is_same_v<E, AppInstalled>) {
                line.n = "app_installed";
            } else if constexpr (std::is_same_v<E, UpdateOffered>) {
                line.n = "update_offered";
                line.p["to"] = sanitise_version(e.version);
            } else if constexpr (std::is_same_v<E, UpdateClicked>) {
                line.n = "update_clicked";
                line.p["to"] = sanitise_version(e.version);
            } else if constexpr (std::is_same_v<E, Custom>) {
                line.n = e.name;
                for (const auto& [key, value] : e.props) line.p[std::string(key)] = prop_text(value);
            } else {
                line.n = e.name;
            }
        },
        event);
    return line;
}

namespace {

// One event into the queue, under both locks. Nothing when sending is off by now (another window may have turned
// it off since the event was taken).
void record_locked(const fs::path& folder, const Event& event, std::uint64_t now) {
    auto stored = load_state(folder);
    if (!stored || !sends(*stored) || env_blocks() || turned_off()) return;
    State state = std::move(*stored);
    std::vector<Line> lines;
    if (state.install_id.empty()) {
        auto id = base::random::hex(16);
        if (!id) return;
        state.install_id = std::move(*id);
        state.first_seen = timestamp_of(now).substr(0, 10);
        save_state(folder, state);
        if (takes_no_events(folder)) return;
        lines.push_back(make_line(AppInstalled{}, now));
    } else if (takes_no_events(folder)) {
        return;
    }

    if (const auto* milestone = std::get_if<Milestone>(&event)) {
        const std::string name(milestone->name);
        if (std::find(state.milestones.begin(), state.milestones.end(), name) != state.milestones.end()) {
            append(folder, lines);
            return;
        }
        state.milestones.push_back(name);
        save_state(folder, state);
        Line line = make_line(event, now);
        std::int64_t days = 0;
        const auto today = days_of(timestamp_of(now).substr(0, 10));
        const auto first = days_of(state.first_seen);
        if (today && first) {
            const __int128 difference = static_cast<__int128>(*today) - *first;
            if (difference > 0) days = difference > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(difference);
        }
        line.p["days"] = std::to_string(days);
        lines.push_back(std::move(line));
    } else {
        lines.push_back(make_line(event, now));
    }
    append(folder, lines);
}

// Drops the sent lines from the front of the queue, under both locks; false when the queue could not be rewritten.
bool forget_locked(const fs::path& dir, const std::vector<Line>& sent) {
    const auto text = read_queue(dir);
    if (!text) return true;  // no queue: nothing left to forget
    std::vector<Line> rest = parse_queue(*text).lines;
    std::size_t front = 0;
    while (front < rest.size() && front < sent.size() && rest[front] == sent[front]) ++front;
    if (front == 0) return true;
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(front));
    return rewrite(dir, rest);
}

// Stores this process's unsaved changes, under both locks: the answer and the bar first (so "Turn off" deletes the
// queue before anything is recorded), then the events, then the forgetting of an accepted batch. Answers whether
// nothing is left unsaved; what did not land stays for the next try.
bool land_locked(const fs::path& dir) {
    Unsaved& u = unsaved();
    std::optional<bool> consent;
    bool informed = false;
    std::vector<std::pair<Event, std::uint64_t>> events;
    std::shared_ptr<Claimed> unforgotten;
    {
        std::lock_guard lock(u.mutex);
        consent = u.consent;
        informed = u.informed;
        unforgotten = u.unforgotten;
    }

    if (consent || informed) {
        const std::optional<State> stored = load_state(dir);
        // A state that does not read is left alone until the user answers: defaults could turn sending on against a
        // choice it holds.
        if (stored || consent) {
            State state = stored.value_or(State{});
            if (consent) state.consent = consent;
            if (informed) state.informed = true;
            // An answer is always written: it also replaces a state that no longer reads.
            if ((consent || state != stored) && !save_state(dir, state)) return false;
            if (consent == false) {
                std::error_code error;
                fs::remove(queue_path(dir), error);
            }
        }
        std::lock_guard lock(u.mutex);
        if (u.consent == consent) u.consent.reset();
        if (informed) u.informed = false;
    }

    {
        std::lock_guard lock(u.mutex);
        events = std::exchange(u.events, {});
    }
    for (const auto& [event, now] : events) record_locked(dir, event, now);

    if (unforgotten) {
        if (!forget_locked(dir, unforgotten->lines)) return false;
        std::lock_guard lock(u.mutex);
        if (u.unforgotten == unforgotten) u.unforgotten.reset();  // and with it the sending lock
    }
    return true;
}

void retry_later(file_worker::Retry retry);

// Takes both locks and stores what is unsaved; on failure a retry is posted to the file worker. True when nothing
// is left unsaved.
bool land(const fs::path& dir) {
    {
        std::lock_guard lock(unsaved().mutex);
        if (unsaved().empty()) return true;
        unsaved().folder = dir;
    }
    auto locked = lock_files(dir, true);
    if (!locked) {
        // Another window keeping the lock lets go in time; a folder that cannot be made or opened stays so.
        retry_later(base::files::held_elsewhere(locked.error()) ? file_worker::Retry::can_land
                                                               : file_worker::Retry::failed_for_good);
        return false;
    }
    if (!land_locked(dir)) {
        // Under the locks only a write fails: a read-only or full disk, or no permission, which a close does not
        // wait out.
        retry_later(file_worker::Retry::failed_for_good);
        return false;
    }
    std::lock_guard lock(unsaved().mutex);
    unsaved().next_retry = first_retry;
    return true;
}

// One retry at a time, each later than the one before: another window holding the folder's lock for minutes costs
// a lock wait a minute, not a stream of them.
void retry_later(file_worker::Retry retry) {
    std::chrono::milliseconds delay{};
    {
        std::lock_guard lock(unsaved().mutex);
        Unsaved& u = unsaved();
        if (u.retry_posted) return;
        u.retry_posted = true;
        delay = u.next_retry;
        u.next_retry = std::min(u.next_retry * 2, last_retry);
    }
    file_worker::post_after(delay, [] {
        std::optional<fs::path> folder;
        {
            std::lock_guard lock(unsaved().mutex);
            unsaved().retry_posted = false;
            folder = unsaved().folder;
        }
        if (folder) (void)land(*folder);
    }, retry);
}

// Notes the user's answer for this process at once; it is stored by `land`.
void note_answer(bool allowed) {
    std::lock_guard lock(unsaved().mutex);
    unsaved().consent = allowed;
    unsaved().turned_off = !allowed;
}

// Forgets an accepted batch's lines through `land`: one that cannot be forgotten yet is kept, with its sending lock,
// and retried until it is.
void forget_accepted(const fs::path& dir, std::shared_ptr<Claimed> claimed) {
    {
        std::lock_guard lock(unsaved().mutex);
        unsaved().unforgotten = std::move(claimed);
    }
    (void)land(dir);
}

}  // namespace

bool active() {
    const auto folder = dir();
    if (!folder) return false;
    // An unsaved "Turn off" counts at once; anything that turns sending on counts once it is stored.
    const auto state = load_state(*folder);
    return state && !turned_off() && !env_blocks() && sends(*state);
}

std::optional<bool> consent() {
    const auto folder = dir();
    if (!folder) return std::nullopt;
    {
        std::lock_guard lock(unsaved().mutex);
        if (unsaved().consent) return unsaved().consent;  // this process's answer, not stored yet
    }
    // A state that does not read holds no choice: the notice bar asks again.
    const auto state = load_state(*folder);
    return state ? state->consent : std::nullopt;
}

void record(const Event& event, const base::Clock& clock) { record_at(event, unix_now(clock)); }

void record_at(const Event& event, std::uint64_t now) {
    const auto folder = dir();
    if (!folder || !active()) return;
    {
        std::lock_guard lock(unsaved().mutex);
        unsaved().events.emplace_back(event, now);
    }
    (void)land(*folder);
}

void answer(bool allowed) {
    if (!dir()) return;
    note_answer(allowed);
    file_worker::post([] {
        if (const auto folder = dir()) (void)land(*folder);
    });
}

void set_consent(bool allowed) {
    const auto folder = dir();
    if (!folder) return;
    note_answer(allowed);
    (void)land(*folder);
}

void mark_informed() {
    const auto folder = dir();
    if (!folder) return;
    {
        std::lock_guard lock(unsaved().mutex);
        unsaved().informed = true;
    }
    (void)land(*folder);
}

std::optional<Batch> next_batch(const fs::path& dir, std::uint64_t now) {
    auto locked = lock_files(dir, false);
    if (!locked) return std::nullopt;
    const auto text = read_queue(dir);
    if (!text) return std::nullopt;
    QueueText queue = parse_queue(*text);
    std::vector<Line> kept;
    for (auto& line : queue.lines) {
        if (fresh(line, now)) kept.push_back(std::move(line));
    }
    if (kept.size() != queue.non_blank) rewrite(dir, kept);
    const auto state = load_state(dir);
    if (kept.empty() || !state || state->install_id.empty()) return std::nullopt;

    Batch batch{.install_id = state->install_id};
    std::size_t size = 0;
    for (auto& line : kept) {
        size += line_text(line).size() + 1;
        if (!batch.lines.empty() && size > batch_bytes) break;
        batch.lines.push_back(std::move(line));
        if (batch.lines.size() == batch_lines) break;
    }
    return batch;
}

bool forget_sent(const fs::path& dir, const std::vector<Line>& sent) {
    auto locked = lock_files(dir, false);
    return locked && forget_locked(dir, sent);
}

std::string ping_body(const Batch& batch, std::uint64_t now) {
    // nlohmann's plain object keeps its keys in byte order, which is the order the ping's keys go in.
    Json events = Json::array();
    for (const auto& line : batch.lines) {
        Json event = {{"av", line.av}, {"l", line.l}, {"n", line.n}, {"t", line.t}};
        if (!line.p.empty()) event["p"] = line.p;
        events.push_back(std::move(event));
    }
    const app::App* app = app::get();
    Json body = {{"app", app != nullptr ? std::string(app->id) : std::string()},
                 {"arch", std::string(platform::arch)},
                 {"events", std::move(events)},
                 {"install_id", batch.install_id},
                 {"os", std::string(platform::os)},
                 {"sent_at", timestamp_of(now)},
                 {"v", 1}};
    return base::json::dump_compact(body);
}

std::string ping_url(std::string_view address, const Batch& batch, std::uint64_t now) {
    std::string url(address);
    url += address.find('?') == std::string_view::npos ? "?" : "&";
    url += "b=" + base::base64::encode_url(ping_body(batch, now));
    return url;
}

namespace {

// The next batch and its ping address, unless another process is sending (it sends these lines too).
std::shared_ptr<Claimed> claim_batch(const std::string& address, const fs::path& dir, std::uint64_t now) {
    std::error_code error;
    if (!fs::is_directory(dir, error) || turned_off()) return nullptr;
    // An accepted batch still in the queue is forgotten first: until then it holds the sending lock.
    if (!land(dir)) return nullptr;
    auto sending = base::files::lock_file(sending_lock_path(dir), std::chrono::milliseconds(0));
    if (!sending && entry_at(sending_lock_path(dir)) == Entry::other) {
        // Not a lock file we could have made: it would stop every process from sending for good.
        remove_foreign(sending_lock_path(dir));
        sending = base::files::lock_file(sending_lock_path(dir), std::chrono::milliseconds(0));
    }
    if (!sending) return nullptr;
    std::optional<Batch> batch = next_batch(dir, now);
    if (!batch) return nullptr;
    std::string url = ping_url(address, *batch, now);
    return std::make_shared<Claimed>(Claimed{std::move(*sending), std::move(batch->lines), std::move(url)});
}

}  // namespace

webui::Task<> flush_to(std::string address, fs::path dir, std::uint64_t now) {
    for (int pass = 0; pass < batches_per_pass; ++pass) {
        AsyncLock::Guard guard = co_await FLUSHING.lock();
        if (app::get() == nullptr) co_return;
        auto claim = [address, dir, now] { return claim_batch(address, dir, now); };
        std::shared_ptr<Claimed> claimed = co_await file_worker::run(std::move(claim));
        // "Turn off" may have been chosen while the batch was taken: from then on nothing leaves this process.
        if (!claimed || turned_off()) co_return;
        // Arguments are built outside the co_await expression: g++ 12 destroys temporaries in it twice.
        webui::Task<std::optional<std::string>> ping = http::get_ok(claimed->url, 2s, "telemetry");
        std::optional<std::string> reply = co_await ping;
        if (!reply) co_return;
        // The claim (and its lock) goes only once its lines are forgotten; until then it is kept and retried.
        auto forget = [dir, claimed] { forget_accepted(dir, claimed); };
        co_await file_worker::run(std::move(forget));
    }
}

webui::Task<> flush(const base::Clock& clock) {
    const std::uint64_t now = unix_now(clock);
    auto where = []() -> std::optional<fs::path> { return active() ? dir() : std::nullopt; };
    std::optional<fs::path> folder = co_await file_worker::run(std::move(where));
    if (!folder) co_return;
    webui::Task<> pass = flush_to(site::url("/ping"), *folder, now);
    co_await pass;
}

webui::Task<bool> start(const base::Clock& clock) {
    if (!login_env()) {
        // Handed back behind a pointer: g++ 12 warns falsely about a map moved through the worker's result variant.
        using Vars = std::map<std::string, std::string>;
        auto read = []() -> std::shared_ptr<Vars> {
            try {
                return std::make_shared<Vars>(shell::login_vars(opt_out_vars()));
            } catch (...) {
                return std::make_shared<Vars>();
            }
        };
        std::shared_ptr<Vars> vars = co_await webui::on_worker(std::move(read));
        std::lock_guard lock(cells().mutex);
        if (!cells().login_env) cells().login_env = vars ? std::move(*vars) : Vars();
    }
    bool first_start = false;
    {
        std::lock_guard lock(cells().mutex);
        first_start = !cells().started;
        cells().started = true;
    }
    const std::uint64_t now = unix_now(clock);
    auto begin = [first_start, now] {
        if (first_start) record_at(AppStarted{}, now);
        return !consent() && !env_blocks();
    };
    co_return co_await file_worker::run(std::move(begin));
}

webui::Task<> flush_forever(const base::Clock& clock) {
    co_await webui::sleep(10s);
    for (;;) {
        co_await flush(clock);
        co_await webui::sleep(300s);
    }
}

namespace testing {

void reset_process_state() {
    std::lock_guard lock(cells().mutex);
    cells().login_env.reset();
    cells().launch_id.reset();
    cells().started = false;
    std::lock_guard unsaved_lock(unsaved().mutex);
    Unsaved& u = unsaved();
    u.folder.reset();
    u.consent.reset();
    u.informed = false;
    u.events.clear();
    u.unforgotten.reset();
    u.turned_off = false;
    u.next_retry = first_retry;
}

void set_lock_patience(std::chrono::milliseconds patience) { lock_patience_ms = patience.count(); }

void set_login_env(std::map<std::string, std::string> vars) {
    std::lock_guard lock(cells().mutex);
    cells().login_env = std::move(vars);
}

}  // namespace testing

}  // namespace desktop_kit::telemetry
