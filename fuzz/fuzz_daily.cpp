// Feeds arbitrary text to the reader of `daily.json`, the SOL traded today. A record it reads holds a finite total
// not below zero and is written back to a text that reads as the same record.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_require.hpp"
#include "veltrano-core/src/trade/config.hpp"

namespace config = veltrano_core::trade::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto usage = config::parse_daily(as_text(data, size));
    if (!usage) return 0;
    require(std::isfinite(usage->sol) && usage->sol >= 0, "a total is finite and not below zero");
    const auto again = config::parse_daily(config::daily_json(*usage));
    require(again.has_value() && *again == *usage, "the written record reads back to the same record");
    return 0;
}
