// Feeds arbitrary text frames to the Bybit adapter. The adapter keeps a book per market across frames, so one input
// is split at newlines into several frames parsed in turn by the same adapter, with a reset in the middle.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "veltrano-core/src/feeds/bybit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veltrano_core::feeds::bybit::Bybit adapter;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    int frames = 0;
    while (true) {
        const auto end = rest.find('\n');
        check_tick(adapter.parse(rest.substr(0, end)));
        if (++frames == 4) adapter.reset();
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}
