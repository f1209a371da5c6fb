#pragma once
// What list_media and calendar share: an answer filled in order within what its line holds, and the shortlist of the
// items it may show, gathered one item at a time as the folder is read.
//
// An answer shows its items in order, each one it still has room for: one that does not fit is left out and counted,
// and a smaller one after it may still be shown. Which items that are is known only once the whole folder is read, and
// the items come in the folder's order, not the answer's. So the shortlist keeps every candidate's place and size, but
// the briefs themselves only within a few answers' worth: when more arrive, it fills the answer as it would stand now
// and lets go of the briefs that answer leaves out. Most stay left out; one that a later, earlier-placed item makes
// room for after all (a small item that pushes out a larger one before it) is read anew from its file at the end. The
// answer is the one the whole folder held at once would give, and the memory stays about what an answer holds,
// however many large items the folder has.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop-kit/src/library/item.hpp"
#include "desktop-kit/src/mcp/server.hpp"

namespace desktop_kit::library::mcp {

using Json = nlohmann::json;

// The bytes a value adds to a result text inside another value: its own text, without the quotes around the whole.
std::size_t text_bytes_within(const Json& value);

// The calendar day an item's date belongs to: its first ten bytes when a time follows them, else the whole date.
std::string_view day_part(std::string_view date);

// An answer's result text filled in order: what it takes so far, within what its line leaves.
class Filling {
public:
    // `empty` is the answer without its items, "left_out" included at its longest. `line_cap` is the most its line may
    // take; a test gives less, to fill an answer with a few small items.
    Filling(const desktop_kit::mcp::AnswerRoom& room, const Json& empty,
            std::size_t line_cap = desktop_kit::mcp::max_answer_line_bytes)
        : line_cap_(line_cap), used_(room.line_bytes(empty)) {}

    // The bytes left for items, the answer without them aside.
    std::size_t left() const { return used_ <= line_cap_ ? line_cap_ - used_ : 0; }
    bool holds(std::size_t bytes) const { return bytes <= left(); }
    // Takes `bytes` when they fit; whether they did.
    bool take(std::size_t bytes) {
        if (!holds(bytes)) return false;
        used_ += bytes;
        return true;
    }

private:
    std::size_t line_cap_;
    std::size_t used_;
};

// An item's date as a listing orders and groups it, in bounded room whatever the date's length: its first
// `head_bytes` bytes, its length and a hash of the whole. Dates compare byte by byte, as strings, except two dates
// longer than the head that agree over it: those compare by length and then by hash, and are equal only when both
// agree too. No date a producer writes comes near that length.
class DateKey {
public:
    static constexpr std::size_t head_bytes = 64;

    explicit DateKey(std::string_view date);

    // Whether two dates fall on the same calendar day (`day_part`).
    bool same_day(const DateKey& other) const;

    std::strong_ordering operator<=>(const DateKey& other) const;
    bool operator==(const DateKey& other) const { return (*this <=> other) == 0; }

private:
    // The day is the whole date and the head does not hold it all.
    bool long_day() const;

    std::string head_;
    std::size_t size_;
    std::uint64_t hash_;  // of the whole date when it is longer than the head, else 0
};

// The order of a listing and whether its items are grouped by day.
enum class ListingOrder {
    newest_first,  // list_media: the load order, newest date first, equal dates by `updated`, newest first
    by_day,        // calendar: earliest date first, equal dates in load order, in groups of one day each
};

// The items a listing may show, with their places, gathered one at a time: the first `limit` in the listing's order.
class Shortlist {
public:
    // `answer` is the answer without its items (see `Filling`); `folder` is the library folder the items are read from.
    Shortlist(ListingOrder order, std::uint64_t limit, const Filling& answer, std::filesystem::path folder);

    // Offers the item the folder walk read at position `listed`. One that comes after the first `limit` is passed
    // over before its brief is made.
    void offer(const Item& item, std::size_t listed);

    // Fills the answer in order: hands `show` each brief it holds, with whether the brief opens a day of its own
    // (never in list_media's order), and returns how many it left out. An item whose brief must be read anew and whose
    // file changed since the walk read it is left out too.
    using Show = std::function<void(Json&& brief, bool opens_day)>;
    std::uint64_t take(const Show& show) &&;

private:
    struct Place {
        DateKey date;
        std::uint64_t updated = 0;
        std::size_t listed = 0;  // position in the folder listing, for items equal in date and `updated`
    };
    struct Before {
        ListingOrder order;
        bool operator()(const Place& a, const Place& b) const;
    };
    struct Candidate {
        std::size_t bytes = 0;      // what the brief adds to the answer's result text
        std::size_t day_bytes = 0;  // what its day's group adds when the brief opens it (calendar)
        Json brief;                 // null once let go, and when it alone passes what the answer holds
        std::size_t held = 0;       // about what `brief` holds in memory
        std::string file;           // the item's file name, once its brief is let go
        std::size_t digest = 0;     // a hash of the brief let go, to know it again when it is read anew
    };
    using Candidates = std::map<Place, Candidate, Before>;

    // Fills the answer in order, the one function both settling and taking go by: `decide` is told of each candidate
    // whether it opens a day and whether the answer still holds it, and says whether it is shown; returns how many
    // were not.
    using Decide = std::function<bool(Candidate& candidate, bool opens_day, bool fits)>;
    std::uint64_t fill(const Decide& decide);
    // Lets go of every brief the answer as it now stands leaves out.
    void settle();
    // The brief of a candidate whose brief was let go, read anew; null when the file changed or no longer reads.
    Json read_anew(const Candidate& candidate) const;

    ListingOrder order_;
    std::uint64_t limit_;
    Filling empty_;
    std::filesystem::path folder_;
    Candidates candidates_;
    std::size_t held_ = 0;     // what the briefs kept hold, about
    std::size_t settled_ = 0;  // what they held right after the last `settle`
};

}  // namespace desktop_kit::library::mcp
