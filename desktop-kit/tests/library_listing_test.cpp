// The shortlist list_media and calendar gather their items in, over answers small enough that a few short items fill
// them: whatever order the folder hands the items over in, the answer is the one the listing's own order gives, and
// the bounded date keys order and group dates as the dates themselves do.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop-kit/src/library/mcp/listing.hpp"
#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/library/store.hpp"
#include "desktop-kit/tests/library_folder.hpp"

namespace library = desktop_kit::library;
namespace mcp = desktop_kit::library::mcp;
using library::Item;
using mcp::DateKey;
using mcp::Json;
using mcp::ListingOrder;

namespace {

Item take(const std::string& id, std::size_t title_bytes, const std::string& date) {
    Item item;
    item.id = id;
    item.app = "zembrik";
    item.title = std::string(title_bytes, 't');
    item.status = library::Status::ready;
    item.date = date;
    item.updated = 1;
    return item;
}

// What an answer showed, in order ("+" before an item that opens a day), and how many it left out.
struct Shown {
    std::vector<std::string> items;
    std::uint64_t left_out = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    for (const auto& item : shown.items) out << item << ' ';
    return out << "left out " << shown.left_out;
}

class LibraryShortlist : public ::testing::Test {
protected:
    // The items offered in `arrival` order, each at its place in that order, to a shortlist whose answer holds
    // `room` bytes of items.
    Shown listed(const std::vector<Item>& items, const std::vector<std::size_t>& arrival, ListingOrder order,
                 std::uint64_t limit, std::size_t room) const {
        const Json empty = {{"items", Json::array()}};
        const desktop_kit::mcp::AnswerRoom answer_room(nullptr);
        const mcp::Filling answer(answer_room, empty, answer_room.line_bytes(empty) + room);
        mcp::Shortlist shortlist(order, limit, answer, lib.path());
        for (std::size_t at = 0; at < arrival.size(); ++at) shortlist.offer(items[arrival[at]], at + 1);
        Shown shown;
        shown.left_out = std::move(shortlist).take([&](Json&& brief, bool opens_day) {
            shown.items.push_back((opens_day ? "+" : "") + brief["id"].get<std::string>());
        });
        return shown;
    }

    std::vector<Item> stored(std::vector<Item> items) const {
        for (const auto& item : items) EXPECT_TRUE(library::write(lib.path(), item));
        return items;
    }

    LibraryFolder lib;
};

}  // namespace

// Items of many sizes over dates some of which share a day, with room for two or three of them: each arrival order
// makes the shortlist let go of other briefs as it goes, and some orders have it read one anew (a small item arriving
// last pushes out a larger one before it and makes room for one it had let go).
TEST_F(LibraryShortlist, EveryArrivalOrderGivesTheAnswerOfTheListingsOwnOrder) {
    const auto items = stored({take("a", 320, "2026-11-02"), take("b", 150, "2026-11-02T09:00"),
                               take("c", 260, "2026-11-03"), take("d", 90, "2026-11-03T10:00"),
                               take("e", 200, "2026-11-05"), take("f", 40, "2026-11-01")});
    const struct {
        ListingOrder order;
        std::uint64_t limit;
    } listings[] = {{ListingOrder::newest_first, 1}, {ListingOrder::newest_first, 3},
                    {ListingOrder::newest_first, 4}, {ListingOrder::newest_first, 50},
                    {ListingOrder::by_day, UINT64_MAX}};
    for (const auto& [order, limit] : listings) {
        for (const std::size_t room : {500u, 700u, 900u}) {
            SCOPED_TRACE((order == ListingOrder::by_day ? "calendar" : "list_media limit " + std::to_string(limit)) +
                         ", room " + std::to_string(room));
            // The listing's own order: every date differs and every item was updated at the same time.
            std::vector<std::size_t> arrival(items.size());
            std::iota(arrival.begin(), arrival.end(), 0);
            std::sort(arrival.begin(), arrival.end(), [&](std::size_t a, std::size_t b) {
                return order == ListingOrder::by_day ? items[a].date < items[b].date : items[a].date > items[b].date;
            });
            const Shown expected = listed(items, arrival, order, limit, room);
            if (limit >= items.size()) {
                EXPECT_GT(expected.left_out, 0u) << "the room holds every item";
            }
            std::sort(arrival.begin(), arrival.end());
            do {
                ASSERT_EQ(listed(items, arrival, order, limit, room), expected)
                    << "arrival " << ::testing::PrintToString(arrival);
            } while (std::next_permutation(arrival.begin(), arrival.end()));
        }
    }
}

// A brief let go is read anew from its item's file when the answer turns out to hold it after all; a file changed since
// the walk read it is left out and counted rather than shown as what the walk did not see.
TEST_F(LibraryShortlist, ABriefLetGoIsReadAnewUnlessItsFileChanged) {
    // In the listing's order: a small item, a large one and a middling one, with room for the small and the middling
    // one together. Handed over large, middling, small: the answer as it stands after the middling one shows the
    // large one only; the small one then pushes the large one out, and the middling one is shown after all.
    const auto items = stored({take("small", 100, "2026-11-05"), take("large", 300, "2026-11-04"),
                               take("middling", 200, "2026-11-03")});
    const auto bytes = [](const Item& item) { return mcp::text_bytes_within(mcp::brief(item)); };
    const std::size_t room = bytes(items[0]) + 1 + bytes(items[2]);
    const std::vector<std::size_t> arrival = {1, 2, 0};
    EXPECT_EQ(listed(items, arrival, ListingOrder::newest_first, 50, room), (Shown{{"small", "middling"}, 1}));

    Item changed = items[2];
    changed.title = std::string(200, 'u');
    ASSERT_TRUE(library::write(lib.path(), changed));
    EXPECT_EQ(listed(items, arrival, ListingOrder::newest_first, 50, room), (Shown{{"small"}, 2}));
    ASSERT_TRUE(std::filesystem::remove(lib / library::file_name("middling")));
    EXPECT_EQ(listed(items, arrival, ListingOrder::newest_first, 50, room), (Shown{{"small"}, 2}));
}

// Dates the key's head holds whole, and dates that agree with one another over it.
TEST(LibraryDateKey, OrdersAndGroupsAsTheDatesThemselves) {
    const std::string head(DateKey::head_bytes - 10, 'x');
    const std::string after_head = "2026-11-04" + head;  // exactly as long as the head
    constexpr int unequal = 2;  // either way, but not equal
    const struct {
        std::string a, b;
        int order;  // of a against b: -1, 0, 1 or `unequal`
        bool same_day;
    } cases[] = {
        {"2026-11-04", "2026-11-04", 0, true},
        {"2026-11-04", "2026-11-04T09:00", -1, true},
        {"2026-11-04T10:00", "2026-11-04T09:00", 1, true},
        {"2026-11-03T23:59", "2026-11-04", -1, false},
        {"", "2026-11-04", -1, false},
        {"2026-11-0", "2026-11-04", -1, false},
        // Past the head: a date the head holds whole comes before the longer ones it begins.
        {after_head, after_head + "a", -1, true},
        {after_head + "b", after_head + "a", unequal, true},
        {after_head + "a", after_head + "a", 0, true},
        {after_head + "ab", after_head + "a", 1, true},  // the shorter first, as in byte order
        {after_head + "b", after_head + "ab", -1, true},  // the shorter first, unlike byte order
        {"2026-11-05" + head + "a", after_head + "b", 1, false},
        // A day cut inside a character is the whole date: long ones are one day only when the dates are equal.
        {"2026-11-0\u00e9" + head, "2026-11-0\u00e9" + head + "a", -1, false},
        {"2026-11-0\u00e9" + head + "a", "2026-11-0\u00e9" + head + "a", 0, true},
        {"2026-11-0\u00e9", "2026-11-0\u00e9", 0, true},
        {"2026-11-0\u00e9", "2026-11-0\u00e9T09:00", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 80) + " against " + c.b.substr(0, 80));
        const DateKey a(c.a);
        const DateKey b(c.b);
        const auto sign = [](std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; };
        const int order = sign(a <=> b);
        EXPECT_EQ(sign(b <=> a), -order);
        EXPECT_EQ(a == b, order == 0);
        if (c.order == unequal) {
            EXPECT_NE(order, 0);
        } else {
            EXPECT_EQ(order, c.order);
        }
        // Byte order wherever it is kept: all but two dates longer than the head that agree over it.
        const bool kept = c.a.size() <= DateKey::head_bytes || c.b.size() <= DateKey::head_bytes ||
                          c.a.compare(0, DateKey::head_bytes, c.b, 0, DateKey::head_bytes) != 0;
        if (kept) {
            EXPECT_EQ(order, c.a < c.b ? -1 : c.a > c.b ? 1 : 0);
        }
        EXPECT_EQ(a.same_day(b), c.same_day);
        EXPECT_EQ(b.same_day(a), c.same_day);
        EXPECT_EQ(a.same_day(b), mcp::day_part(c.a) == mcp::day_part(c.b));
    }
}
