// Feeds arbitrary binary frames to the MEXC adapter's protobuf decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "veltrano-core/src/feeds/mexc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veltrano_core::feeds::mexc::Mexc adapter;
    check_tick(adapter.parse_binary(std::span<const std::uint8_t>(data, size)));
    return 0;
}
