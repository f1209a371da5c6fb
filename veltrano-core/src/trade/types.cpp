/*
 * Builds the log text of a trade status: the bare variant name, or for Rejected and Failed the
 * name around the escaped, quoted reason.
 */
#include "veltrano-core/src/trade/types.hpp"

#include "veltrano-core/src/trade/text.hpp"

namespace veltrano_core::trade {

std::string TradeStatus::debug() const {
    switch (kind) {
        case Quoting: return "Quoting";
        case Simulating: return "Simulating";
        case Confirming: return "Confirming";
        case Simulated: return "Simulated";
        case Confirmed: return "Confirmed";
        case Rejected: return "Rejected(" + debug_quoted(reason) + ")";
        case Failed: return "Failed(" + debug_quoted(reason) + ")";
    }
    // Reached only for a kind outside the enumerators, which prints as Failed with its reason.
    return "Failed(" + debug_quoted(reason) + ")";
}

}  // namespace veltrano_core::trade
