/*
 * Runs the media library's MCP tools: it describes each tool's input schema, reads and checks a
 * call's arguments, and turns the result into a tool outcome. Every edit tool hands the store a
 * `Sendable` admit callback. The store calls it with the item as it would be stored, and the
 * callback refuses the edit when get_media could not send that item. It otherwise keeps the full
 * item for the answer. list_media and calendar walk the library folder once, offer each matching
 * item to a `Shortlist` sized by a `Filling` of the answer without items, and then take the
 * shortlist's briefs in order. `call` dispatches by tool name.
 */
#include "desktop-kit/src/library/mcp/tools.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "desktop-kit/src/library/edits.hpp"
#include "desktop-kit/src/library/mcp/listing.hpp"
#include "desktop-kit/src/library/store.hpp"
#include "desktop-kit/src/mcp/server.hpp"

namespace desktop_kit::library::mcp {

namespace fs = std::filesystem;

namespace {

// The limit list_media uses when "limit" is absent, is not an integer or is negative; the tool
// description's "Default 50." repeats it.
constexpr std::uint64_t default_limit = 50;

// ---------------------------------------------------------------------------------------------------------------------
// Tool descriptions

Json string_schema(std::string_view description = {}) {
    // An empty description is left out, so `string_schema()` is just {"type":"string"}.
    Json schema = {{"type", "string"}};
    if (!description.empty()) schema["description"] = description;
    return schema;
}

// `values` becomes the schema's "enum", the only strings the client is told it may send;
// `kind_keys()` and `status_keys()` build such lists.
Json enum_schema(const Json& values, std::string_view description = {}) {
    Json schema = string_schema(description);
    schema["enum"] = values;
    return schema;
}

Json string_list_schema(std::string_view description = {}) {
    Json schema = {{"type", "array"}, {"items", {{"type", "string"}}}};
    if (!description.empty()) schema["description"] = description;
    return schema;
}

// "required" is added only when some member is named, and the tool object carries its name,
// description and input schema.
Json tool(std::string_view name, std::string_view description, Json properties, std::vector<std::string> required = {}) {
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = required;
    return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Built from `Kind::all`, so the schema lists every kind the code knows, in that order.
Json kind_keys() {
    Json keys = Json::array();
    for (const auto kind : Kind::all) keys.push_back(Kind(kind).key());
    return keys;
}

Json status_keys() {
    Json keys = Json::array();
    for (const auto status : Status::all) keys.push_back(Status(status).key());
    return keys;
}

Json item_id_schema() { return string_schema("The item's id, from list_media or calendar."); }

// ---------------------------------------------------------------------------------------------------------------------
// Arguments

const Json* member(const Json& arguments, std::string_view name) {
    // Arguments that are not an object, such as null or an array, read as having no members at
    // all, so each reader below reports them as missing.
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(name);
    return it == arguments.end() ? nullptr : &*it;
}

// A string member trimmed of white space; absent when missing, not a string or empty after trimming.
std::optional<std::string> text(const Json& arguments, std::string_view name) {
    const Json* value = member(arguments, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    // A value of only white space trims to empty and counts as missing, so `required` answers "is
    // required" for "  " just as for an absent member.
    const std::string_view trimmed = base::utf8::trim(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The string elements of an array member, unchanged; other elements are skipped.
std::vector<std::string> text_list(const Json& arguments, std::string_view name) {
    // A missing or non-array member gives an empty list, which set_media_tags passes on as it is.
    std::vector<std::string> out;
    const Json* value = member(arguments, name);
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& element : *value) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

std::string is_required(std::string_view name) { return std::string(name) + " is required"; }

// An argument quoted into a failure message: capped and without control characters, so that the message around it
// always reaches the assistant whole.
std::string outside(std::string_view given) { return base::log::cap_outside_text(given); }

// ---------------------------------------------------------------------------------------------------------------------
// Days

struct Day {
    int year = 0;
    int month = 1;
    int day = 1;
};

// Gregorian leap years: 2024 and 2000 are leap years, 1900 is not.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
    // February's 28 becomes 29 in a leap year; `month` must be 1 to 12, because it indexes the
    // table.
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// A day written exactly as four-digit year, two-digit month and two-digit day joined by hyphens.
std::optional<Day> parse_day(std::string_view text) {
    // The length must be exactly 10, so "2026-11-4" and "2026-11-04T09:00" are both rejected here;
    // callers pass `day_part` of a date when a time may follow.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // A non-digit makes a field -1, which the range check below rejects: "2026-1x-04" gives month
    // -1.
    const auto number = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const Day day{number(0, 4), number(5, 2), number(8, 2)};
    // Year 0000 passes, because only a negative year fails; day 29 is checked against the month,
    // so "2026-02-29" fails and "2024-02-29" passes.
    if (day.year < 0 || day.month < 1 || day.month > 12 || day.day < 1) return std::nullopt;
    if (day.day > days_in(day.year, day.month)) return std::nullopt;
    return day;
}

std::string day_text(const Day& day) {
    char buffer[16];
    // Sixteen bytes hold the ten written characters and the NUL for any year up to 9999, the most
    // `parse_day` and `plus_days` produce.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buffer;
}

// The day `count` days later; nullopt past year 9999, where four digits end.
std::optional<Day> plus_days(Day day, int count) {
    // Steps one day at a time, rolling the month and year: 2026-12-28 plus 7 gives 2027-01-04.
    for (int i = 0; i < count; ++i) {
        if (++day.day > days_in(day.year, day.month)) {
            day.day = 1;
            if (++day.month > 12) {
                day.month = 1;
                // Past 9999 the result would no longer be four digits, so `day_text` and the
                // string comparison of days would stop holding.
                if (++day.year > 9999) return std::nullopt;
            }
        }
    }
    return day;
}

// ---------------------------------------------------------------------------------------------------------------------
// Results

std::string path_text(const fs::path& path) { return base::utf8::lossy(path.native()); }

// "notes" is always present here, even when empty, unlike `brief`, which only flags "has_notes";
// "missing" appears only when some file is gone.
Json full(const Item& item) {
    Json out = brief(item);
    out["notes"] = item.notes;
    const auto gone = item.missing();
    if (!gone.empty()) {
        Json paths = Json::array();
        for (const auto& file : gone) paths.push_back(path_text(file.path));
        out["missing"] = std::move(paths);
    }
    return out;
}

ToolOutcome failure(std::string message) { return ToolOutcome::failure(std::move(message)); }

// The counted place kept in a listing's answer for the number of items it leaves out: the most digits there are.
constexpr std::uint64_t most_left_out = UINT64_MAX;

// A listing's answer: its members, and "left_out" when it could not hold every item it would show.
Json listing(Json answer, std::uint64_t left_out) {
    if (left_out > 0) answer["left_out"] = left_out;
    return answer;
}

// Admits what an edit would store only when get_media could send it in the answer line of this call, and keeps that
// answer for the edit's own: an edit is refused whole, or its success shows the item as stored.
class Sendable {
public:
    // Only a reference to `room` is kept, so the room must outlive this object.
    explicit Sendable(const AnswerRoom& room) : room_(room) {}

    library::Admit admit() {
        // The callback captures `this`, so the `Sendable` must outlive each `Admit` made from it
        // and stay where it is.
        return [this](const Item& item) -> base::Status {
            Json shown = full(item);
            // The whole line is measured with the full item, notes and missing files included,
            // since get_media sends that and not the brief.
            const std::size_t line_bytes = room_.line_bytes(shown);
            if (!room_.fits(line_bytes)) {
                return base::fail("nothing was changed: " + outside(item.id) + " would be too large to send: " +
                                  desktop_kit::mcp::past_what_a_client_reads(line_bytes));
            }
            // Each admission replaces the last, so after several admissions in one edit `take`
            // gives the item admitted last.
            shown_ = std::move(shown);
            return base::ok();
        };
    }
    // The full item admitted last.
    Json take() && { return std::move(shown_); }

private:
    const AnswerRoom& room_;
    Json shown_;
};

// ---------------------------------------------------------------------------------------------------------------------
// The edit tools

ToolOutcome plan_media(const Json& arguments, const AnswerRoom& room) {
    const auto title = text(arguments, "title");
    if (!title) return failure(is_required("title"));
    auto date = required(arguments, "date");
    if (!date) return failure(date.error().to_string());
    // Only the date's day is checked: "2026-11-04T09:00" passes because `day_part` gives
    // "2026-11-04", and what follows the day is not checked here.
    if (!parse_day(day_part(*date))) {
        return failure("date is a day like 2026-11-04, or 2026-11-04T09:00, not " + outside(*date));
    }
    // A missing kind means video; `kind_of` compares without regard to ASCII case.
    auto kind = kind_of(text(arguments, "kind").value_or("video"));
    if (!kind) return failure(kind.error().to_string());
    const std::string notes = text(arguments, "notes").value_or("");
    // The slug comes from the title as the tool trimmed it.
    Sendable sendable(room);
    // The answer is the brief, but admission measures the full item, so a plan with long notes can
    // be refused even though its brief is small.
    auto planned = plan(*kind, *title, *date, notes, text_list(arguments, "tags"), sendable.admit());
    if (!planned) return failure(io(planned.error()));
    return ToolOutcome::success(brief(*planned));
}

ToolOutcome fulfil_plan(const Json& arguments, const AnswerRoom& room) {
    const auto plan_id = text(arguments, "plan");
    if (!plan_id) return failure(is_required("plan"));
    auto id = required(arguments, "id");
    if (!id) return failure(id.error().to_string());
    // The answer is the item's brief, but the item must stay one that get_media can send.
    Sendable sendable(room);
    auto made = fulfil(*plan_id, *id, sendable.admit());
    if (!made) return failure(io(made.error()));
    return ToolOutcome::success(brief(*made));
}

ToolOutcome set_media_status(const Json& arguments, const AnswerRoom& room) {
    const auto id = text(arguments, "id");
    if (!id) return failure(is_required("id"));
    auto key = required(arguments, "status");
    if (!key) return failure(key.error().to_string());
    const auto status = Status::from_key(*key);
    if (!status) return failure("no status " + outside(*key));
    const auto item = library::get(*id);
    if (!item) return failure("no item " + outside(*id));
    // Refused before any change is made, for blog and social items whose app is "drennix".
    if ((item->kind == Kind::blog || item->kind == Kind::social) && item->app == "drennix") {
        return failure("a post's status is Drennix's: publish or schedule it there");
    }
    Sendable sendable(room);
    if (auto set = set_status(*id, *status, sendable.admit()); !set) return failure(io(set.error()));
    // The answer is the full item exactly as the store admitted it, not as it was read before the
    // edit.
    return ToolOutcome::success(std::move(sendable).take());
}

ToolOutcome set_media_tags(const Json& arguments, const AnswerRoom& room) {
    const auto id = text(arguments, "id");
    if (!id) return failure(is_required("id"));
    Sendable sendable(room);
    if (auto set = set_tags(*id, text_list(arguments, "tags"), sendable.admit()); !set) return failure(io(set.error()));
    return ToolOutcome::success(std::move(sendable).take());
}

ToolOutcome set_media_notes(const Json& arguments, const AnswerRoom& room) {
    const auto id = text(arguments, "id");
    if (!id) return failure(is_required("id"));
    const Json* notes = member(arguments, "notes");
    // Unlike the other text arguments, notes are not trimmed, and a missing or non-string value
    // becomes an empty string.
    const std::string given = notes != nullptr && notes->is_string() ? notes->get<std::string>() : std::string();
    Sendable sendable(room);
    if (auto set = set_notes(*id, given, sendable.admit()); !set) return failure(io(set.error()));
    return ToolOutcome::success(std::move(sendable).take());
}

ToolOutcome add_media(const Json& arguments, const AnswerRoom& room) {
    const Json* given = member(arguments, "paths");
    if (given == nullptr || !given->is_array()) return failure("paths is a list of absolute paths");
    std::vector<fs::path> paths;
    for (const auto& element : *given) {
        // Non-string elements are skipped, but a single bad path fails the whole call before
        // anything is added.
        if (!element.is_string()) continue;
        const std::string& text_path = element.get_ref<const std::string&>();
        fs::path path(text_path);
        std::error_code error;
        // The system sees a path only up to a NUL byte: what it checked would not be the path stored.
        const bool whole = text_path.find('\0') == std::string::npos;
        // The `error_code` overload does not throw; a path the system cannot stat reads as not a
        // regular file.
        if (!whole || !path.is_absolute() || !fs::is_regular_file(path, error)) {
            return failure(outside(text_path) + " isn't a file, as an absolute path");
        }
        paths.push_back(std::move(path));
    }
    // Each item added must fit in the answer with those before it, and get_media must be able to send it.
    Filling answer(room, Json{{"added", Json::array()}});
    Json items = Json::array();
    Sendable sendable(room);
    const library::Admit sendable_alone = sendable.admit();
    auto added = add_files(paths, [&](const Item& item) -> base::Status {
        // Each item must first be one get_media could send alone, with its full form measured,
        // before its brief is weighed against the answer.
        if (auto alone = sendable_alone(item); !alone) return alone;
        Json shown = brief(item);
        // After the first item each one also costs the comma before it: a first brief of 300 bytes
        // takes 300, a second of 200 takes 201.
        if (!answer.take(text_bytes_within(shown) + (items.empty() ? 0 : 1))) {
            return base::fail("nothing was added: with " + outside(item.id) +
                              " the answer would be too large to send: more than the " +
                              std::to_string(desktop_kit::mcp::max_answer_line_bytes) +
                              " bytes an MCP client reads in one message");
        }
        items.push_back(std::move(shown));
        return base::ok();
    });
    if (!added) return failure(io(added.error()));
    return ToolOutcome::success(Json{{"added", std::move(items)}});
}

}  // namespace

std::vector<Json> tools() {
    // The values the app filter allows; list_media compares an item's app with the given text
    // exactly.
    const Json app_ids = {"zembrik", "kolvatt", "drennix", "library"};
    std::vector<Json> out;
    out.push_back(tool(
        "list_media",
        "Items in the media library every Orvane app shares, newest first: takes from Zembrik, recordings from "
        "Kolvatt, posts from Drennix, files added by hand and planned ideas. Each with its status, day, files, tags and "
        "the drafts it is in.",
        {{"query", string_schema("Words that must all be in its title, tags, kind, status, network or file names.")},
         {"kind", enum_schema(kind_keys())},
         {"status", enum_schema(status_keys())},
         {"app", enum_schema(app_ids)},
         {"limit", {{"type", "integer"}, {"description", "Default 50."}}}}));
    out.push_back(tool("get_media", "One item of the media library, with its notes and which of its files are missing.",
                       {{"id", item_id_schema()}}, {"id"}));
    out.push_back(tool("calendar",
                       "What is planned, scheduled, made or posted each day from `from` to `to`, across the three "
                       "apps: ideas, takes and recordings on the day their status last changed, posts on their planned "
                       "or posted date.",
                       {{"from", string_schema("A day, 2026-11-02. Default today.")},
                        {"to", string_schema("A day. Default a week after from.")}}));
    out.push_back(tool("plan_media",
                       "Puts an idea on the calendar before it is made: a video or audio to record, a post to write. "
                       "Notes hold its outline or the demo's script.",
                       {{"title", string_schema()},
                        {"kind", enum_schema(kind_keys(), "Default video.")},
                        {"date", string_schema("When it should be made or go out: 2026-11-04, or with a time, "
                                               "2026-11-04T09:00.")},
                        {"notes", string_schema()},
                        {"tags", string_list_schema()}},
                       {"title", "date"}));
    out.push_back(tool("fulfil_plan",
                       "Hands a planned idea to what was made for it (a take, a recording, a post): its notes, tags "
                       "and links move there, and the idea leaves the calendar.",
                       {{"plan", string_schema("The planned idea's id.")}, {"id", string_schema("The item made for it.")}},
                       {"plan", "id"}));
    out.push_back(tool("set_media_status",
                       "Sets an item's status by hand. It stays until the work moves past it. A post's status is set "
                       "by publishing or scheduling it in Drennix.",
                       {{"id", item_id_schema()}, {"status", enum_schema(status_keys())}}, {"id", "status"}));
    out.push_back(tool("set_media_tags", "Replaces an item's tags.",
                       {{"id", item_id_schema()}, {"tags", string_list_schema()}}, {"id", "tags"}));
    out.push_back(tool("set_media_notes", "Replaces an item's notes: an outline, a script, what is left to do.",
                       {{"id", item_id_schema()}, {"notes", string_schema()}}, {"id", "notes"}));
    out.push_back(tool("add_media",
                       "Adds video, audio or picture files to the library where they are (nothing is copied), as "
                       "ready. Files already in it are left out.",
                       {{"paths", string_list_schema("Absolute paths.")}}, {"paths"}));
    return out;
}

// Unknown names give nullopt rather than a failure, so the caller can tell a name that is not one
// of these tools from a tool that failed.
std::optional<ToolOutcome> call(std::string_view name, const Json& arguments, const AnswerRoom& room) {
    if (name == "list_media") return list(arguments, room);
    if (name == "get_media") return get(arguments);
    if (name == "calendar") return calendar(arguments, room);
    if (name == "plan_media") return plan_media(arguments, room);
    if (name == "fulfil_plan") return fulfil_plan(arguments, room);
    if (name == "set_media_status") return set_media_status(arguments, room);
    if (name == "set_media_tags") return set_media_tags(arguments, room);
    if (name == "set_media_notes") return set_media_notes(arguments, room);
    if (name == "add_media") return add_media(arguments, room);
    return std::nullopt;
}

// The value is trimmed; a missing value, one of white space only, or a non-string all give "<name>
// is required".
base::Result<std::string> required(const Json& arguments, std::string_view name) {
    auto value = text(arguments, name);
    if (!value) return base::fail(is_required(name));
    return std::move(*value);
}

base::Result<Kind> kind_of(std::string_view given) {
    for (const auto kind : Kind::all) {
        const std::string_view key = Kind(kind).key();
        // Only the given text has its ASCII capitals lowered, and both ranges must be the same
        // length, so "Video" matches the key "video" and "videos" matches nothing.
        const bool equal = std::equal(key.begin(), key.end(), given.begin(), given.end(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        });
        if (equal) return Kind(kind);
    }
    // An unknown kind fails here, but list_media drops the failure and lists every kind.
    return base::fail("kind is video, audio, image, blog or social, not " + outside(given));
}

std::string io(const base::Error& error) { return error.to_string(); }

// Optional members appear only when set: "network", "set_by_hand" only when true, "tags" and "in"
// when non-empty, "url", and "has_notes" in place of the notes themselves.
Json brief(const Item& item) {
    Json out = Json::object();
    out["id"] = item.id;
    out["title"] = item.title;
    out["kind"] = item.kind.key();
    out["app"] = item.app;
    out["status"] = item.status.key();
    out["date"] = item.date;
    Json files = Json::array();
    for (const auto& file : item.files) files.push_back({{"path", path_text(file.path)}, {"role", file.role.key()}});
    out["files"] = std::move(files);
    if (item.network) out["network"] = *item.network;
    if (item.manual) out["set_by_hand"] = true;
    if (!item.tags.empty()) out["tags"] = item.tags;
    if (!item.links.empty()) {
        Json links = Json::array();
        for (const auto& link : item.links) {
            links.push_back({{"app", link.app}, {"label", link.label}, {"open", link.target}});
        }
        out["in"] = std::move(links);
    }
    if (item.url) out["url"] = *item.url;
    if (!item.notes.empty()) out["has_notes"] = true;
    return out;
}

ToolOutcome get(const Json& arguments) {
    auto id = required(arguments, "id");
    if (!id) return failure(id.error().to_string());
    const auto item = library::get(*id);
    if (!item) return failure("no item " + outside(*id) + " (list_media gives them)");
    return ToolOutcome::success(full(*item));
}

ToolOutcome list(const Json& arguments, const AnswerRoom& room) {
    std::optional<Kind> kind;
    if (const auto given = text(arguments, "kind")) {
        // An unknown kind is ignored and no kind filter is applied, where plan_media fails for the
        // same text.
        if (auto known = kind_of(*given)) kind = *known;
    }
    std::optional<Status> status;
    // An unknown status gives no filter, on the same terms as kind.
    if (const auto given = text(arguments, "status")) status = Status::from_key(*given);
    const auto app = text(arguments, "app");
    const std::string query = text(arguments, "query").value_or("");
    std::uint64_t limit = default_limit;
    if (const Json* given = member(arguments, "limit"); given != nullptr && given->is_number_integer()) {
        // Integers the reader took as signed are the negative ones, unless the value was built in code.
        if (given->is_number_unsigned() || given->get<std::int64_t>() >= 0) limit = given->get<std::uint64_t>();
    }

    // The answer as it stands without items: whatever the folder holds, it is sent with every item it can hold.
    const Filling answer(room, Json{{"total", UINT64_MAX}, {"items", Json::array()}, {"left_out", most_left_out}});
    std::uint64_t total = 0;
    Json items = Json::array();
    std::uint64_t left_out = 0;
    // Without a library folder the answer is an empty list with total 0.
    if (const auto folder = dir()) {
        Shortlist first(ListingOrder::newest_first, limit, answer, *folder);
        std::size_t listed = 0;
        for_each_item_in(*folder, [&](Item&& item) {
            // Every item read is counted, matching or not, so `listed` is its position in the
            // folder walk, which breaks ties between equal dates.
            ++listed;
            if (kind && item.kind != *kind) return;
            if (status && item.status != *status) return;
            if (app && item.app != *app) return;
            // Every item matches a query without words: no need to gather and lower-case its texts.
            if (!query.empty() && !item.matches(query)) return;
            first.offer(item, listed);
            // The total counts every match, including those past the limit or left out for room.
            ++total;
        });
        left_out = std::move(first).take([&](Json&& brief, bool) { items.push_back(std::move(brief)); });
    }
    return ToolOutcome::success(listing(Json{{"total", total}, {"items", std::move(items)}}, left_out));
}

ToolOutcome calendar(const Json& arguments, const AnswerRoom& room) {
    // A missing bound gives an empty optional that a default fills below; one that is not a valid
    // day fails the whole call.
    const auto bound = [&](std::string_view name) -> base::Result<std::optional<Day>> {
        const auto given = text(arguments, name);
        if (!given) return std::optional<Day>();
        const auto day = parse_day(*given);
        if (!day) return base::fail(std::string(name) + " is a day like 2026-11-02, not " + outside(*given));
        return std::optional<Day>(*day);
    };
    auto from_given = bound("from");
    if (!from_given) return failure(from_given.error().to_string());
    auto to_given = bound("to");
    if (!to_given) return failure(to_given.error().to_string());

    // When today's text does not parse as a day, the range starts at 1970-01-01.
    const Day from = from_given->value_or(parse_day(today()).value_or(Day{1970, 1, 1}));
    std::optional<Day> to = *to_given;
    if (!to) {
        // The default end is seven days on: from 2026-11-02 the range runs to 2026-11-09, both
        // days included.
        to = plus_days(from, 7);
        if (!to) return failure("from is too late a day: the week after it passes 9999-12-31");
    }
    const std::string from_text = day_text(from);
    const std::string to_text = day_text(*to);
    // Both texts are fixed-width YYYY-MM-DD, so comparing them as strings orders them as days.
    if (to_text < from_text) return failure("to is before from");

    const Filling answer(
        room, Json{{"from", from_text}, {"to", to_text}, {"days", Json::array()}, {"left_out", most_left_out}});
    Json days = Json::array();
    std::uint64_t left_out = 0;
    if (const auto folder = dir()) {
        // No count limit applies, so only the answer's room bounds how many items are shown.
        Shortlist kept(ListingOrder::by_day, UINT64_MAX, answer, *folder);
        std::size_t listed = 0;
        for_each_item_in(*folder, [&](Item&& item) {
            ++listed;
            if (item.date.empty()) return;
            const std::string_view day = day_part(item.date);
            // The bounds are inclusive and compared as strings: an item dated "2026-11-09T23:00"
            // has day "2026-11-09" and falls in a range ending that day.
            if (day >= from_text && day <= to_text) kept.offer(item, listed);
        });
        // Each item while the answer still holds it, with its day's group when it is the first of its day shown.
        left_out = std::move(kept).take([&](Json&& brief, bool opens_day) {
            if (opens_day) {
                // The group's day comes from the brief's own date, the same one the shortlist
                // grouped by.
                const std::string day(day_part(brief["date"].get_ref<const std::string&>()));
                days.push_back(Json{{"day", day}, {"items", Json::array()}});
            }
            // This relies on the shortlist marking the first brief it shows as opening a day, so
            // `days` is never empty here.
            days.back()["items"].push_back(std::move(brief));
        });
    }
    return ToolOutcome::success(
        listing(Json{{"from", from_text}, {"to", to_text}, {"days", std::move(days)}}, left_out));
}

}  // namespace desktop_kit::library::mcp
