/*
 * Turns the usage-statistics state and queue lines to and from JSON text, and converts between
 * Unix seconds, UTC timestamps and day counts. The writers emit keys in a fixed order through
 * OrderedJson. The readers reject a known key whose value has the wrong type rather than guessing.
 * parse_queue builds on split_lines and parse_line, counting lines that fail to read. The date
 * helpers rest on parse_signed and days_from_civil, both done in 128-bit arithmetic, so
 * out-of-range input gives nullopt.
 */
#include "desktop-kit/src/telemetry_format.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace desktop_kit::telemetry {

namespace {

using base::json::Json;
using base::json::OrderedJson;

// Days since 1970-01-01 of a proleptic Gregorian date; wide arithmetic so that no input can overflow.
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // ends a year. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, which plain integer division would round toward
    // zero; each 400-year era holds 146097 days.
    const __int128 era = (y >= 0 ? y : y - 399) / 400;
    const __int128 yoe = y - era * 400;
    // Day of the March-based year: the month term maps March to 0 and January to 306, as (153 × 10
    // + 2) / 5 = 306.
    const __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Takes an optional sign and then at least one decimal digit; any other character, an empty text
// or a lone sign gives nullopt.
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
        // Stops as soon as the value passes 2^63, so the accumulator stays small; 2^63 itself
        // passes only because its negation is INT64_MIN.
        if (value > static_cast<unsigned __int128>(INT64_MAX) + 1) return std::nullopt;
    }
    // "-9223372036854775808" becomes INT64_MIN here, while the same digits without the sign fail
    // on the next line.
    if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(value));
    if (value > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The queue's lines, split at "\n" with a "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final "\n" ends the loop with the text empty, so it adds no empty last line; blank lines
    // between others stay as empty views. Example: "a\r\nb\n" gives "a" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a "\r" right before a "\n" is dropped; one at the very end of text with no newline
        // stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

std::string state_text(const State& state) {
    OrderedJson json = OrderedJson::object();
    // An unset consent is written as null, which parse_state reads back as unset.
    json["consent"] = state.consent ? OrderedJson(*state.consent) : OrderedJson(nullptr);
    json["informed"] = state.informed;
    json["install_id"] = state.install_id;
    json["first_seen"] = state.first_seen;
    // An empty list is left out; parse_state leaves milestones empty when the key is missing, so
    // the two states still compare equal.
    if (!state.milestones.empty()) json["milestones"] = state.milestones;
    return base::json::dump_pretty(json);
}

std::optional<State> parse_state(std::string_view text) {
    if (!base::utf8::is_valid(text)) return std::nullopt;
    auto json = base::json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    State state;
    const Json& object = *json;
    // A null consent means not chosen yet, not a type error.
    if (auto it = object.find("consent"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        state.consent = it->get<bool>();
    }
    if (auto it = object.find("informed"); it != object.end()) {
        if (!it->is_boolean()) return std::nullopt;
        state.informed = it->get<bool>();
    }
    // Both string fields share one check through pointers into state; a non-string value for
    // either rejects the whole state.
    for (auto [key, field] : {std::pair{"install_id", &state.install_id}, std::pair{"first_seen", &state.first_seen}}) {
        if (auto it = object.find(key); it != object.end()) {
            if (!it->is_string()) return std::nullopt;
            *field = it->get<std::string>();
        }
    }
    if (auto it = object.find("milestones"); it != object.end()) {
        if (!it->is_array()) return std::nullopt;
        // One non-string entry rejects the whole state rather than dropping just that entry.
        for (const auto& name : *it) {
            if (!name.is_string()) return std::nullopt;
            state.milestones.push_back(name.get<std::string>());
        }
    }
    return state;
}

std::string line_text(const Line& line) {
    OrderedJson json = OrderedJson::object();
    json["n"] = line.n;
    json["t"] = line.t;
    json["l"] = line.l;
    json["av"] = line.av;
    if (!line.p.empty()) {
        OrderedJson props = OrderedJson::object();
        // p is a std::map, so the properties are written in sorted key order.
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
    // The range check keeps t non-negative, so the cast to uint64 below loses nothing.
    auto t = base::json::get_integer(*json, "t", 0, INT64_MAX);
    auto l = base::json::get_string(*json, "l");
    auto av = base::json::get_string(*json, "av");
    // n, t, l and av are all required; only p may be missing.
    if (!n || !t || !l || !av) return std::nullopt;
    line.n = std::move(*n);
    line.t = static_cast<std::uint64_t>(*t);
    line.l = std::move(*l);
    line.av = std::move(*av);
    if (auto p = json->find("p"); p != json->end()) {
        if (!p->is_object()) return std::nullopt;
        for (const auto& [key, value] : p->items()) {
            // A single non-string property value rejects the whole line.
            if (!value.is_string()) return std::nullopt;
            line.p[key] = value.get<std::string>();
        }
    }
    return line;
}

QueueText parse_queue(std::string_view text) {
    QueueText queue;
    for (std::string_view raw : split_lines(text)) {
        // Counted before parsing, so a non-blank line that fails to read still counts; non_blank
        // minus lines.size() is the number of such lines.
        if (!base::utf8::trim(raw).empty()) ++queue.non_blank;
        if (auto line = parse_line(raw)) queue.lines.push_back(std::move(*line));
    }
    return queue;
}

bool fresh(const Line& line, std::uint64_t now) {
    // Clamps at UINT64_MAX instead of wrapping. Example: t = 1000 gives expires 605800, so the
    // line is fresh for every now up to and including 605800.
    const std::uint64_t expires = line.t > UINT64_MAX - max_age ? UINT64_MAX : line.t + max_age;
    return expires >= now;
}

std::string sanitise_version(std::string_view version) {
    // Accepts 1 to 20 characters drawn from ASCII letters, digits, '.' and '-': "1.2.3-beta"
    // passes, while "1.2.3+build", an empty text or a 21-character text becomes "unknown".
    const bool plain = !version.empty() && version.size() <= 20 &&
                       std::all_of(version.begin(), version.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '-';
                       });
    return plain ? std::string(version) : std::string("unknown");
}

std::string timestamp_of(std::uint64_t seconds) {
    using namespace std::chrono;
    // Splits into whole days and the seconds of that day; std::chrono's calendar turns the days
    // into year, month and day. Example: 90061 gives day 1 and 3661 s, "1970-01-02T01:01:01Z".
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
    // The year, month and day are split at the first two hyphens; fewer hyphens give nullopt.
    const std::size_t first = date.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = date.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view year_text = date.substr(0, first);
    // A text starting with '-' has an empty year and is refused, so a negative year cannot be
    // given; a leading '+' is accepted by parse_signed.
    if (year_text.empty()) return std::nullopt;
    const auto year = parse_signed(year_text);
    const auto month = parse_signed(date.substr(first + 1, second - first - 1));
    const auto day = parse_signed(date.substr(second + 1));
    if (!year || !month || !day) return std::nullopt;
    const __int128 days = days_from_civil(*year, *month, *day);
    // The day count is narrowed only when it fits int64; otherwise the result is nullopt.
    if (days > INT64_MAX || days < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(days);
}

}  // namespace desktop_kit::telemetry
