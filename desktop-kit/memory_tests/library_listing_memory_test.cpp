// The media library's listings held to what their answer can hold, whatever the folder: what list_media and calendar
// allocate at their peak is counted by this program's operator new (base/testing/heap_tally.hpp).

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/heap_tally.hpp"
#include "desktop-kit/src/library/mcp/tools.hpp"
#include "desktop-kit/src/library/store.hpp"
#include "desktop-kit/src/mcp/server.hpp"
#include "desktop-kit/tests/library_folder.hpp"

namespace library = desktop_kit::library;
namespace tools = desktop_kit::library::mcp;
using base::testing::HeapTally;
using tools::Json;

namespace {

constexpr std::size_t answer_room = desktop_kit::mcp::max_answer_line_bytes;

}  // namespace

// A folder another app filled with items each within the file cap: twenty whose 4 MB titles make briefs an answer
// holds two of, four whose 12 MB dates make briefs no answer holds, and one ordinary item. Together their briefs and
// dates come to over twelve answers' worth; a listing holds a few answers' worth beside the one item it is reading.
TEST(LibraryListingMemory, ListingsHoldAboutWhatTheirAnswerHolds) {
    LibraryFolder lib;
    const auto stored = [&](const std::string& id, std::string title, std::string date) {
        library::Item item;
        item.id = id;
        item.app = "kolvatt";
        item.kind = library::Kind::audio;
        item.title = std::move(title);
        item.status = library::Status::ready;
        item.date = std::move(date);
        item.updated = 1;
        ASSERT_TRUE(library::write(lib.path(), item));
    };
    for (int i = 0; i < 20; ++i) {
        stored("kolvatt:wide-" + std::to_string(i), std::string(4'000'000, 'w'),
               "2026-11-0" + std::to_string(1 + i % 7));
    }
    for (int i = 0; i < 4; ++i) {
        stored("kolvatt:dated-" + std::to_string(i), "Dated",
               "2026-11-0" + std::to_string(2 + i) + "T" + std::string(12'000'000, '0'));
    }
    stored("kolvatt:small", "Small", "2026-11-01");

    const struct {
        const char* tool;
        Json arguments;
    } listings[] = {{"list_media", Json::object()}, {"calendar", {{"from", "2026-11-01"}, {"to", "2026-11-07"}}}};
    for (const auto& [tool, arguments] : listings) {
        SCOPED_TRACE(tool);
        std::size_t peak = 0;
        Json answer;
        {
            HeapTally heap;
            const auto outcome = tools::call(tool, arguments);
            peak = heap.peak();
            ASSERT_TRUE(outcome && outcome->ok());
            answer = outcome->value();
        }
        // Two wide items and the small one, whichever of them come first.
        EXPECT_EQ(answer["left_out"], 22);
        // Four answers' worth of briefs, and the item being read with its brief.
        EXPECT_LT(peak, 4 * answer_room + 2 * library::item_file_cap) << "peak " << (peak >> 20) << " MiB";
    }
}
