#pragma once
// The program's five market tools as tools/list announces them: name, a description for the assistant and the JSON
// Schema of the arguments, in the order watchlist, asset, add_asset, remove_asset, new_listings.

#include <nlohmann/json.hpp>

namespace veltrano::mcp {

// Built anew on every call; always the same value.
nlohmann::json tools();

}  // namespace veltrano::mcp
