/*
 * Text helpers shared by the panels: concat joins pieces after a single reservation, fmt_price
 * picks its decimals from the price's order of magnitude, and fmt_bps_pct writes a signed
 * basis-point figure beside its percent.
 */
#include "src/components/components.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numbers.hpp"

namespace veltrano::components {

std::string concat(std::initializer_list<std::string_view> texts) {
    std::size_t size = 0;
    for (const auto text : texts) size += text.size();
    std::string out;
    out.reserve(size);
    for (const auto text : texts) out += text;
    return out;
}

std::string fmt_price(std::optional<double> price) {
    if (!price) return std::string(dash);
    const double p = *price;
    std::int64_t decimals = 2;
    if (p > 0) {
        // The floor of the logarithm saturates to 32 bits (an infinite price gives the upper bound); 64-bit arithmetic
        // keeps the subtraction itself from overflowing before the clamp.
        const double order = std::floor(std::log10(p));
        std::int64_t whole = 0;
        if (order >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
            whole = std::numeric_limits<std::int32_t>::max();
        } else if (order <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
            whole = std::numeric_limits<std::int32_t>::min();
        } else if (!std::isnan(order)) {
            whole = static_cast<std::int64_t>(order);
        }
        // Worked numbers: 1234.5 has order 3 and gets 5 − 3 = 2 decimals; 0.00012 has order −4 and
        // gets 9. Zero, negative and NaN prices skip this branch and keep 2 decimals.
        decimals = std::clamp<std::int64_t>(5 - whole, 2, 10);
    }
    return base::format_fixed(p, static_cast<int>(decimals));
}

std::string fmt_bps_pct(std::optional<double> bps) {
    if (!bps) return std::string(dash);
    std::string out = base::format_fixed(*bps, 2, true);
    out += " bps (";
    // Dividing by 100 turns basis points into percent: 12.3 bps gives "+0.1230".
    out += base::format_fixed(*bps / 100, 4, true);
    out += " %)";
    return out;
}

}  // namespace veltrano::components
