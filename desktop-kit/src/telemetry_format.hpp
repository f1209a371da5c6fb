#pragma once
// The usage statistics' two files as text: the state (`telemetry.json`) and the queue's lines (`events.jsonl`), with
// the time and version texts they carry. Pure functions, no I/O: the readers here take whatever a damaged or hostile
// file holds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_kit::telemetry {

// `telemetry.json`.
struct State {
    std::optional<bool> consent;  // the user's choice in the notice bar; none: not chosen yet
    bool informed = false;        // the notice bar has been shown at least once
    std::string install_id;       // 32 lower-case hex digits, made at the first recorded event
    std::string first_seen;       // UTC date of that event, YYYY-MM-DD
    std::vector<std::string> milestones;
    friend bool operator==(const State&, const State&) = default;
};

// One line of `events.jsonl`.
struct Line {
    std::string n;
    std::uint64_t t = 0;
    std::string l;
    std::string av;
    std::map<std::string, std::string> p;
    friend bool operator==(const Line&, const Line&) = default;
};

// The queue as read: its readable lines in file order, and how many lines were not blank.
struct QueueText {
    std::vector<Line> lines;
    std::size_t non_blank = 0;
};

inline constexpr std::uint64_t max_age = 604'800;  // seconds a queued line stays sendable

// Pretty JSON, two-space indents, the keys in their fixed order, "milestones" only when there are any.
std::string state_text(const State& state);
// Every key may be missing (its default); unknown keys are ignored. nullopt when the text is not a state: not UTF-8,
// not JSON, not an object, or a listed key of the wrong type.
std::optional<State> parse_state(std::string_view text);

std::string line_text(const Line& line);
std::optional<Line> parse_line(std::string_view text);
// Splits at "\n" (a "\r" before it dropped) and keeps the lines that read, in file order.
QueueText parse_queue(std::string_view text);
// Whether a line recorded at `line.t` may still be sent at `now` (7 days, saturating).
bool fresh(const Line& line, std::uint64_t now);

std::string sanitise_version(std::string_view version);
std::string timestamp_of(std::uint64_t seconds);
std::optional<std::int64_t> days_of(std::string_view date);

}  // namespace desktop_kit::telemetry
