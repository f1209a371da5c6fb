#pragma once
// The JSON results of the five market tools, built from the snapshot a tool ends with: selected fields, enumerations
// as fixed texts, most measurements rounded to a fixed number of decimals. Absent and non-finite values become null,
// which the server drops from the text the assistant reads. Pure functions that cannot fail.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"

namespace veltrano::mcp {

// `value` rounded to `decimals` (halves away from zero) as a JSON number; null when absent or not finite.
nlohmann::json opt(std::optional<double> value, int decimals);

nlohmann::json watchlist_result(const veltrano_core::model::MarketSnapshot& snapshot);
nlohmann::json asset_result(std::string_view symbol, const veltrano_core::model::MarketSnapshot& snapshot);
// `note`: the outcome of the tool's own command (a refusal's or a failed save's message), never an earlier one's.
nlohmann::json add_result(std::string_view symbol, const veltrano_core::model::MarketSnapshot& snapshot,
                          const std::optional<std::string>& note);
nlohmann::json remove_result(std::string_view symbol, const veltrano_core::model::MarketSnapshot& snapshot,
                             const std::optional<std::string>& note);
// `kept`: the listings the tool kept, in order.
nlohmann::json new_listings_result(const veltrano_core::scanner::ScanSnapshot& snapshot,
                                   const std::vector<const veltrano_core::scanner::NewListing*>& kept);

}  // namespace veltrano::mcp
