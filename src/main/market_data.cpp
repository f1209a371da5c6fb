/*
 * Runs the engine on its own thread. A two-worker runtime carries the scanner and the trade
 * executor as spawned tasks, while the market actor runs on this thread through `block_on`, and
 * everything it needs arrives by move in `MarketDataStart`.
 */
#include "src/main/market_data.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "veltrano-core/src/feeds/launcher.hpp"
#include "veltrano-core/src/market.hpp"
#include "veltrano-core/src/trade/config_dir.hpp"
#include "veltrano-core/src/trade/executor.hpp"

namespace veltrano {

namespace core = veltrano_core;

void run_market_data(MarketDataStart start) {
    std::unique_ptr<base::async::Runtime> runtime;
    try {
        // Failure to build the runtime is logged and flushed, then `_Exit(1)` ends the process
        // without running static destructors.
        runtime = std::make_unique<base::async::Runtime>(2, "market-data");
    } catch (const std::exception& failure) {
        base::log::error("veltrano", "market-data runtime: {}", failure.what());
        base::log::flush();
        std::_Exit(1);
    }

    const auto settings_dir = core::trade::config::config_dir();
    runtime->spawn(core::scanner::run(std::move(start.scan_tx), core::scanner::ScannerOptions::defaults(settings_dir)),
                   "listing scanner", "veltrano_core::scanner");
    // `start.jupiter` is copied here and moved only into the market actor below; moving it first
    // would hand the executor a null pointer.
    runtime->spawn(core::trade::run(std::move(start.trade_config), std::move(start.trade_warnings), start.jupiter,
                                    std::move(start.trade_rx), std::move(start.trade_tx)),
                   "trade executor", "veltrano_core::trade");

    // The market actor gets a spawner for this same runtime and the same settings directory as the
    // scanner.
    core::market::MarketSetup setup{settings_dir, core::feeds::launcher(), core::market::spawner_for(*runtime)};
    try {
        runtime->block_on(core::market::run(start.engine_config, std::move(start.jupiter), std::move(start.market_rx),
                                            std::move(start.market_tx), std::move(setup)));
    } catch (const std::exception& failure) {
        base::log::error("veltrano_core::market", "market actor failed: {}", failure.what());
    }
    // The runtime goes with the thread: what still runs on it (the scanner, the executor, the feeds) is cancelled.
}

base::Status spawn_market_data(MarketDataStart start) {
    try {
        // The payload is moved into the thread, and the thread names itself before doing any work.
        std::thread thread([start = std::move(start)]() mutable {
            pthread_setname_np(pthread_self(), "market-data");
            run_market_data(std::move(start));
        });
        thread.detach();
        return base::ok();
    } catch (const std::system_error& failure) {
        return base::fail(failure.what());
    }
}

}  // namespace veltrano
