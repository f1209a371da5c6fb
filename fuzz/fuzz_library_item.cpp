// Feeds arbitrary bytes to the media library's item reader. Beyond "no crash": whatever reads must write, and what is
// written must read back as the same item from the file named after its id, so that rewriting a sibling app's item
// never changes or loses it (members this version does not know included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop-kit/src/library/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace library = desktop_kit::library;
    const auto item = library::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!item) return 0;
    const auto written = library::to_json(*item);
    if (!written) std::abort();  // the reader hands out UTF-8 paths only
    // Read back as the file the store names after its id, as every edit reads it.
    const auto again = library::from_json(*written, library::file_name(item->id));
    if (!again || !(*again == *item)) std::abort();
    const auto rewritten = library::to_json(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
