// Feeds arbitrary text to the reader of the MEXC listing-date cache file. A map it reads must be written back and
// read again to the same map.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/scanner/dates.hpp"

namespace scanner = veltrano_core::scanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dates = scanner::dates_from_json(as_text(data, size));
    if (!dates) return 0;
    const auto again = scanner::dates_from_json(scanner::dates_to_json(*dates));
    require(again.has_value() && *again == *dates, "the written map reads back to the same map");
    return 0;
}
