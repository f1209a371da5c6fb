// Feeds arbitrary text frames to the Okx adapter's parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "veltrano-core/src/feeds/okx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veltrano_core::feeds::okx::Okx adapter;
    check_tick(adapter.parse(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}
