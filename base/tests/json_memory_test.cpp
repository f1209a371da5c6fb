// The strict readers' memory budget against what reading really allocates. This program's operator new and delete are
// replaced by counting ones (base/testing/heap_tally.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/testing/heap_tally.hpp"
#include "base/tests/json_texts.hpp"

namespace {

namespace bj = base::json;
using base::testing::HeapTally;

using base::json::testing::swarm;

std::string quoted(std::size_t length) { return '"' + std::string(length, 'x') + '"'; }

// One reading: why the text was refused, or nothing when it read, and the most its reading held at once. The value
// read is still held when the peak is taken: giving it back later is the caller's business.
struct Reading {
    std::optional<std::string> refusal;
    std::size_t peak = 0;
};
template <class Parse>
Reading measured(const Parse& parse) {
    HeapTally heap;
    const auto value = parse();
    return Reading{value ? std::nullopt : std::optional<std::string>(value.error().to_string()), heap.peak()};
}

// Both readers behind one signature.
Reading read_sorted(const std::string& text, std::size_t budget) {
    return measured([&] { return bj::parse(text, bj::Duplicates::refuse, budget); });
}
Reading read_ordered(const std::string& text, std::size_t budget) {
    return measured([&] { return bj::parse_ordered(text, budget); });
}
using Reader = Reading (*)(const std::string&, std::size_t);

// The budget a reader counts for a text: the least it reads the text within. Reading is refused exactly when the count
// passes the budget at some moment, so a search over the budget finds the count's peak without looking inside.
std::size_t counted_peak(Reader read, const std::string& text) {
    std::size_t refused = 0;
    std::size_t reads = std::size_t{1} << 30;
    if (read(text, reads).refusal) return reads;
    while (reads - refused > 1) {
        const std::size_t middle = refused + (reads - refused) / 2;
        (read(text, middle).refusal ? refused : reads) = middle;
    }
    return reads;
}

struct Shape {
    std::string name;
    std::string text;
};

// The shapes that cost most for their bytes, strings whose length the lexer's buffer overshoots, containers just past
// a doubling of their room, long runs of text the lexer gathers in its own buffer, and nested containers.
std::vector<Shape> shapes() {
    std::vector<Shape> all = {
        {"empty objects", swarm("[", "{}", 1025, "]")},
        {"empty arrays", swarm("[", "[]", 1025, "]")},
        {"empty strings", swarm("[", "\"\"", 1025, "]")},
        {"numbers", swarm("[", "0", 1025, "]")},
        {"large integers", swarm("[", "-9223372036854775807", 300, "]")},
        {"long fractions", swarm("[", "0." + std::string(200, '1'), 300, "]")},
        {"arrays of a number", swarm("[", "[0]", 1025, "]")},
        {"objects of a member", swarm("[", "{\"a\":0}", 1025, "]")},
        {"members", swarm("{", "\"#\":0", 1025, "}")},
        {"members with objects", swarm("{", "\"#\":{\"a\":[1,2],\"b\":\"" + std::string(40, 'y') + "\"}", 300, "}")},
        {"white space before a value", "[" + std::string(20000, ' ') + "true]"},
        {"white space after the value", "{}" + std::string(20000, '\n')},
        {"literals", swarm("[", "true", 5000, "]")},
        {"one long string", quoted(100000)},
        {"one long name", "{" + quoted(100000) + ":1}"},
        {"nested arrays", std::string(bj::max_depth, '[') + std::string(bj::max_depth, ']')},
        {"a record", R"({"id":"So11111111111111111111111111111111111111112","name":"Wrapped SOL","symbol":"SOL",)"
                     R"("decimals":9,"usdPrice":135.21,"tags":["verified","strict"],"organicScore":98.5})"},
    };
    for (const std::size_t length : {16, 31, 60, 100, 120, 200, 241}) {
        all.push_back({"strings of " + std::to_string(length), swarm("[", quoted(length), 300, "]")});
        all.push_back({"names of " + std::to_string(length),
                       swarm("{", "\"#" + std::string(length - 3, 'n') + "\":0", 300, "}")});
    }
    // Members of an object read into an ordered one, with its members' table: sizes about each doubling.
    for (const std::size_t count : {15, 16, 17, 33, 65, 129, 1025}) {
        all.push_back({std::to_string(count) + " members", swarm("{", "\"#\":0", count, "}")});
    }
    return all;
}

// At every moment of reading, what is allocated is within what the budget has counted: a text read within a budget
// never held more than it, and a text refused one byte below its count held no more than the budget when it stopped.
// The count is no blind overestimate either: a text costs what it is counted within a small margin.
TEST(JsonBudget, CountsAtLeastWhatReadingReallyAllocatesAtItsPeak) {
    for (const auto& [reader_name, read] : {std::pair{"sorted", Reader{read_sorted}},
                                            std::pair{"ordered", Reader{read_ordered}}}) {
        for (const auto& shape : shapes()) {
            SCOPED_TRACE(std::string(reader_name) + " reader, " + shape.name);
            const std::size_t counted = counted_peak(read, shape.text);
            ASSERT_LT(counted, std::size_t{1} << 30);

            const Reading whole = read(shape.text, counted);
            ASSERT_EQ(whole.refusal, std::nullopt);
            EXPECT_LE(whole.peak, counted);
            EXPECT_GE(whole.peak + whole.peak / 4 + 1024, counted) << "counted far above what was allocated";

            const Reading refused = read(shape.text, counted - 1);
            ASSERT_NE(refused.refusal, std::nullopt);
            EXPECT_TRUE(refused.refusal->starts_with("value would take more than ")) << *refused.refusal;
            EXPECT_LE(refused.peak, counted - 1);
        }
    }
}

// An ordered object's members are never copied as the object grows, however much they hold. Each level of this text
// holds the next level first and then members enough for its storage to double several times: were the members copied
// at every growth, the levels below would be copied again at each, and the allocations would grow with the square of
// the depth.
TEST(JsonBudget, OrderedObjectsGrowWithoutCopyingTheirMembers) {
    constexpr int depth = 60;
    constexpr std::size_t members_after = 40;
    std::string text;
    for (int level = 0; level < depth; ++level) text += "{\"inner\":";
    text += "0";
    const std::string members = swarm(",", "\"#\":[1]", members_after, "}");
    for (int level = 0; level < depth; ++level) text += members;

    std::size_t allocated = 0;
    std::size_t held = 0;
    bj::OrderedJson value;
    {
        HeapTally heap;
        auto read = bj::parse_ordered(text);
        ASSERT_TRUE(read) << read.error().to_string();
        value = std::move(*read);
        allocated = heap.allocations();
        held = heap.live_blocks();
    }
    const bj::OrderedJson* level = &value;
    for (int at = 0; at < depth; ++at) {
        ASSERT_EQ(level->size(), members_after + 1);
        EXPECT_EQ(level->begin().key(), "inner");
        EXPECT_EQ((--level->end()).key(), std::to_string(members_after - 1));
        level = &(*level)["inner"];
    }
    EXPECT_EQ(*level, 0);
    // The value's own blocks, and a few more for the reading's stacks, tables and the lexer's buffers.
    EXPECT_LE(allocated, held + held / 4) << "held " << held;
}

}  // namespace
