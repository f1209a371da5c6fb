#include "desktop-kit/src/telemetry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

std::optional<std::uintmax_t> queue_size(const fs::path& dir) {
    std::error_code error;
    const auto size = fs::file_size(queue_path(dir), error);
    if (error) return std::nullopt;
    return size;
}

bool over_limit(const fs::path& dir) {
    const auto size = queue_size(dir);
    return size && *size > queue_limit;
}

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

// Days since 1970-01-01 of a proleptic Gregorian date; wide arithmetic so that no input can overflow.
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
    y -= m <= 2;
    const __int128 era = (y >= 0 ? y : y - 399) / 400;
    const __int128 yoe = y - era * 400;
    const __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > static_cast<unsigned __int128>(INT64_MAX) + 1) return std::nullopt;
    }
    if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(value));
    if (value > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::string> read_queue(const fs::path& dir) {
    auto text = base::files::read_file(queue_path(dir));
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The queue's lines, split at "\n" with a "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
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

std::string state_text(const State& state) {
    OrderedJson json = OrderedJson::object();
    json["consent"] = state.consent ? OrderedJson(*state.consent) : OrderedJson(nullptr);
    json["informed"] = state.informed;
    json["install_id"] = state.install_id;
    json["first_seen"] = state.first_seen;
    if (!state.milestones.empty()) json["milestones"] = state.milestones;
    return base::json::dump_pretty(json);
}

State load_state(const fs::path& dir) {
    auto text = base::files::read_file(state_path(dir), 1u << 20);
    if (!text || !base::utf8::is_valid(*text)) return {};
    auto json = base::json::parse(*text);
    if (!json || !json->is_object()) return {};
    State state;
    const Json& object = *json;
    if (auto it = object.find("consent"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) return {};
        state.consent = it->get<bool>();
    }
    if (auto it = object.find("informed"); it != object.end()) {
        if (!it->is_boolean()) return {};
        state.informed = it->get<bool>();
    }
    for (auto [key, field] : {std::pair{"install_id", &state.install_id}, std::pair{"first_seen", &state.first_seen}}) {
        if (auto it = object.find(key); it != object.end()) {
            if (!it->is_string()) return {};
            *field = it->get<std::string>();
        }
    }
    if (auto it = object.find("milestones"); it != object.end()) {
        if (!it->is_array()) return {};
        for (const auto& name : *it) {
            if (!name.is_string()) return {};
            state.milestones.push_back(name.get<std::string>());
        }
    }
    return state;
}

void save_state(const fs::path& dir, const State& state) {
    std::error_code error;
    fs::create_directories(dir, error);
    (void)base::files::write_atomic(state_path(dir), state_text(state));
}

std::string line_text(const Line& line) {
    OrderedJson json = OrderedJson::object();
    json["n"] = line.n;
    json["t"] = line.t;
    json["l"] = line.l;
    json["av"] = line.av;
    if (!line.p.empty()) {
        OrderedJson props = OrderedJson::object();
        for (const auto& [key, value] : line.p) props[key] = value;
        json["p"] = std::move(props);
    }
    return base::json::dump_compact(json);
}

std::optional<Line> parse_line(std::string_view text) {
    auto json = base::json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    Line line;
    auto n = base::json::get_string(*json, "n");
    auto t = base::json::get_integer(*json, "t", 0, INT64_MAX);
    auto l = base::json::get_string(*json, "l");
    auto av = base::json::get_string(*json, "av");
    if (!n || !t || !l || !av) return std::nullopt;
    line.n = std::move(*n);
    line.t = static_cast<std::uint64_t>(*t);
    line.l = std::move(*l);
    line.av = std::move(*av);
    if (auto p = json->find("p"); p != json->end()) {
        if (!p->is_object()) return std::nullopt;
        for (const auto& [key, value] : p->items()) {
            if (!value.is_string()) return std::nullopt;
            line.p[key] = value.get<std::string>();
        }
    }
    return line;
}

void append(const fs::path& dir, const std::vector<Line>& lines) {
    std::error_code error;
    fs::create_directories(dir, error);
    base::files::UniqueFd fd(::open(queue_path(dir).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return;
    for (const auto& line : lines) {
        const std::string text = line_text(line) + "\n";
        // One write per line, so a line is never split by another writer; a failed one is skipped.
        (void)base::files::retry_eintr([&] { return ::write(fd.get(), text.data(), text.size()); });
    }
}

void rewrite(const fs::path& dir, const std::vector<Line>& lines) {
    std::error_code error;
    if (lines.empty()) {
        fs::remove(queue_path(dir), error);
        return;
    }
    std::string text;
    for (const auto& line : lines) text += line_text(line) + "\n";
    (void)base::files::write_atomic(queue_path(dir), text);
}

std::string sanitise_version(std::string_view version) {
    const bool plain = !version.empty() && version.size() <= 20 &&
                       std::all_of(version.begin(), version.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '-';
                       });
    return plain ? std::string(version) : std::string("unknown");
}

std::string timestamp_of(std::uint64_t seconds) {
    using namespace std::chrono;
    const auto days = static_cast<std::int64_t>(seconds / 86'400);
    const std::uint64_t rest = seconds % 86'400;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                  static_cast<unsigned>(rest % 60));
    return out;
}

std::optional<std::int64_t> days_of(std::string_view date) {
    const std::size_t first = date.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = date.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view year_text = date.substr(0, first);
    if (year_text.empty()) return std::nullopt;
    const auto year = parse_signed(year_text);
    const auto month = parse_signed(date.substr(first + 1, second - first - 1));
    const auto day = parse_signed(date.substr(second + 1));
    if (!year || !month || !day) return std::nullopt;
    const __int128 days = days_from_civil(*year, *month, *day);
    if (days > INT64_MAX || days < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(days);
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

bool active() {
    const auto folder = dir();
    if (!folder) return false;
    const State state = load_state(*folder);
    if (env_blocks()) return false;
    return state.consent == true || (!state.consent && state.informed);
}

std::optional<bool> consent() {
    const auto folder = dir();
    if (!folder) return std::nullopt;
    return load_state(*folder).consent;
}

void record(const Event& event, const base::Clock& clock) {
    const auto folder = dir();
    if (!folder) return;
    const bool sending = active();
    const std::uint64_t now = unix_now(clock);
    if (!sending) return;

    std::lock_guard lock(IO);
    State state = load_state(*folder);
    std::vector<Line> lines;
    if (state.install_id.empty()) {
        auto id = base::random::hex(16);
        if (!id) return;
        state.install_id = std::move(*id);
        state.first_seen = timestamp_of(now).substr(0, 10);
        save_state(*folder, state);
        if (over_limit(*folder)) return;
        lines.push_back(make_line(AppInstalled{}, now));
    } else if (over_limit(*folder)) {
        return;
    }

    if (const auto* milestone = std::get_if<Milestone>(&event)) {
        const std::string name(milestone->name);
        if (std::find(state.milestones.begin(), state.milestones.end(), name) != state.milestones.end()) {
            append(*folder, lines);
            return;
        }
        state.milestones.push_back(name);
        save_state(*folder, state);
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
    append(*folder, lines);
}

void set_consent(bool allowed) {
    const auto folder = dir();
    if (!folder) return;
    std::lock_guard lock(IO);
    State state = load_state(*folder);
    state.consent = allowed;
    save_state(*folder, state);
    if (!allowed) {
        std::error_code error;
        fs::remove(queue_path(*folder), error);
    }
}

void mark_informed() {
    const auto folder = dir();
    if (!folder) return;
    std::lock_guard lock(IO);
    State state = load_state(*folder);
    if (state.informed) return;
    state.informed = true;
    save_state(*folder, state);
}

std::optional<Batch> next_batch(const fs::path& dir, std::uint64_t now) {
    std::lock_guard lock(IO);
    const auto text = read_queue(dir);
    if (!text) return std::nullopt;
    std::size_t non_blank = 0;
    std::vector<Line> kept;
    for (std::string_view raw : split_lines(*text)) {
        if (!base::utf8::trim(raw).empty()) ++non_blank;
        auto line = parse_line(raw);
        if (!line) continue;
        const std::uint64_t expires = line->t > UINT64_MAX - max_age ? UINT64_MAX : line->t + max_age;
        if (expires >= now) kept.push_back(std::move(*line));
    }
    if (kept.size() != non_blank) rewrite(dir, kept);
    const State state = load_state(dir);
    if (kept.empty() || state.install_id.empty()) return std::nullopt;

    Batch batch{.install_id = state.install_id};
    std::size_t size = 0;
    for (auto& line : kept) {
        size += line_text(line).size() + 1;
        if (!batch.lines.empty() && size > batch_bytes) break;
        batch.lines.push_back(std::move(line));
        if (batch.lines.size() == batch_lines) break;
    }
    return batch;
}

void forget_sent(const fs::path& dir, std::size_t count) {
    std::lock_guard lock(IO);
    const auto text = read_queue(dir);
    if (!text) return;
    std::vector<Line> rest;
    std::size_t skipped = 0;
    for (std::string_view raw : split_lines(*text)) {
        auto line = parse_line(raw);
        if (!line) continue;
        if (skipped < count) {
            ++skipped;
            continue;
        }
        rest.push_back(std::move(*line));
    }
    rewrite(dir, rest);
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

webui::Task<> flush_to(std::string address, fs::path dir, std::uint64_t now) {
    for (int pass = 0; pass < batches_per_pass; ++pass) {
        AsyncLock::Guard guard = co_await FLUSHING.lock();
        if (app::get() == nullptr) co_return;
        std::optional<Batch> batch = next_batch(dir, now);
        if (!batch) co_return;
        // Arguments are built outside the co_await expression: g++ 12 destroys temporaries in it twice.
        webui::Task<std::optional<std::string>> ping = http::get_ok(ping_url(address, *batch, now), 2s, "telemetry");
        std::optional<std::string> answer = co_await ping;
        if (!answer) co_return;
        forget_sent(dir, batch->lines.size());
    }
}

webui::Task<> flush(const base::Clock& clock) {
    const auto folder = dir();
    if (!folder || !active()) co_return;
    webui::Task<> pass = flush_to(site::url("/ping"), *folder, unix_now(clock));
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
    if (first_start) record(AppStarted{}, clock);
    co_return !consent() && !env_blocks();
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
}

void set_login_env(std::map<std::string, std::string> vars) {
    std::lock_guard lock(cells().mutex);
    cells().login_env = std::move(vars);
}

}  // namespace testing

}  // namespace desktop_kit::telemetry
