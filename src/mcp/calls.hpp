#pragma once
// The program's tool handler: runs one of the five market tools against this process's own market actor and scanner,
// which it sees only through two latest-value channels and changes only through the market-command queue.
//
// A tool reads its arguments, cleans the ticker it is given, sends at most one command, waits until a snapshot shows
// what it asked for or its time limit passes, and answers with a JSON result or fails with a message for the
// assistant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "desktop-kit/src/mcp/server.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"

namespace veltrano::mcp {

using desktop_kit::mcp::ToolOutcome;

// How long the tools wait. The defaults are the program's; tests shorten them.
struct Waits {
    std::chrono::nanoseconds watchlist = std::chrono::seconds(8);
    std::chrono::nanoseconds asset = std::chrono::seconds(8);
    std::chrono::nanoseconds add = std::chrono::seconds(30);
    std::chrono::nanoseconds remove = std::chrono::seconds(3);
    std::chrono::nanoseconds first_scan = std::chrono::seconds(90);
    std::chrono::nanoseconds watch_unit = std::chrono::seconds(1);  // one second of "watch_secs"
};

// The handles through which the tools reach the market actor and the scanner.
struct Live {
    base::async::WatchReceiver<veltrano_core::model::MarketSnapshot> market_rx;
    base::async::WatchReceiver<veltrano_core::scanner::ScanSnapshot> scan_rx;
    base::async::QueueSender<veltrano_core::model::MarketCmd> cmd_tx;
    Waits waits{};
};

using MarketCondition = std::function<bool(const veltrano_core::model::MarketSnapshot&)>;
using ScanCondition = std::function<bool(const veltrano_core::scanner::ScanSnapshot&)>;

// Runs the named tool; "no tool {}" for any other name.
base::async::Task<ToolOutcome> call(const Live& live, std::string name, nlohmann::json arguments);

base::async::Task<ToolOutcome> watchlist(const Live& live);
base::async::Task<ToolOutcome> asset(const Live& live, nlohmann::json arguments);
base::async::Task<ToolOutcome> add(const Live& live, nlohmann::json arguments);
base::async::Task<ToolOutcome> remove(const Live& live, nlohmann::json arguments);
base::async::Task<ToolOutcome> new_listings(const Live& live, nlohmann::json arguments);

// The newest market snapshot once it meets the condition, or the newest one seen when the time limit passes (or
// when no newer snapshot can come); nullopt when the market actor has published nothing by then, as it has not read
// the watchlist yet. Never fails.
base::async::Task<std::optional<veltrano_core::model::MarketSnapshot>> market_when(const Live& live,
                                                                                   std::chrono::nanoseconds limit,
                                                                                   MarketCondition condition);
// What a tool that needs the market answers while the market actor has published nothing.
inline constexpr std::string_view market_starting = "the market is still starting; try again in a moment";

// The newest scan snapshot on the same terms; the channel's initial value when the scanner has published nothing.
base::async::Task<veltrano_core::scanner::ScanSnapshot> scan_when(const Live& live, std::chrono::nanoseconds limit,
                                                                  ScanCondition condition);

// Argument readers. Arguments that are no object read as an object without members.
std::string read_symbol(const nlohmann::json& arguments);
// Seconds to watch, capped at 120; 0 for no watch.
std::uint32_t read_watch_secs(const nlohmann::json& arguments);
// 1 to 100; 20 when missing or not a whole number of 0 or more.
std::size_t read_limit(const nlohmann::json& arguments);
std::optional<std::int64_t> read_min_score(const nlohmann::json& arguments);
bool read_fresh_only(const nlohmann::json& arguments);

// At least two fresh venues, and at least half of those that list the asset.
constexpr bool fresh_quorum(std::uint64_t fresh, std::uint64_t listing) { return fresh >= 2 && 2 * fresh >= listing; }

}  // namespace veltrano::mcp
