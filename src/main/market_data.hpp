#pragma once
// The engine side of the window: the "market-data" thread and what the program entry moves into it. The thread owns
// a runtime of two workers with the listing scanner, the trade executor and the market actor on it; it is never
// joined (closing the window ends the process).

#include <memory>
#include <string>
#include <vector>

#include "base/async/queue.hpp"
#include "base/async/watch.hpp"
#include "base/error.hpp"
#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano-core/src/trade/config.hpp"
#include "veltrano-core/src/trade/types.hpp"

namespace veltrano {

// Everything that crosses from the entry to the thread; from then on the thread owns it.
struct MarketDataStart {
    veltrano_core::trade::config::TradeConfig trade_config;
    std::vector<std::string> trade_warnings;
    veltrano_core::engine::EngineConfig engine_config;
    std::shared_ptr<veltrano_core::jupiter::JupiterApi> jupiter;
    base::async::WatchSender<veltrano_core::scanner::ScanSnapshot> scan_tx;
    base::async::QueueReceiver<veltrano_core::trade::TradeCmd> trade_rx;
    base::async::WatchSender<veltrano_core::trade::TradeState> trade_tx;
    base::async::QueueReceiver<veltrano_core::model::MarketCmd> market_rx;
    base::async::WatchSender<veltrano_core::model::MarketSnapshot> market_tx;
};

// The thread body: spawns the scanner, then the trade executor, then runs the market actor on this thread until it
// returns, and shuts the runtime down. A runtime that cannot be built ends the process with status 1 (a window that
// would never get data is worse than none).
void run_market_data(MarketDataStart start);

// Starts the detached thread "market-data" running `run_market_data`. Fails when the system refuses a thread.
base::Status spawn_market_data(MarketDataStart start);

}  // namespace veltrano
