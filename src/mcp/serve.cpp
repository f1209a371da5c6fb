#include "src/mcp/serve.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "src/mcp/calls.hpp"
#include "src/mcp/tools.hpp"
#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/feeds/launcher.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/market.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano-core/src/trade/config.hpp"
#include "veltrano-core/src/trade/config_dir.hpp"
#include "veltrano/version.hpp"

namespace veltrano::mcp {

namespace {

namespace core = veltrano_core;

constexpr std::string_view instructions =
    "Veltrano follows crypto assets on Binance, Bybit, OKX, MEXC, Gate and Jupiter (Solana) at once, all quoted in "
    "USDT, and scans for tokens Gate or MEXC listed recently that Binance spot doesn't list. Prices come from public "
    "market data. An edge on screen is not a profit: transfers, withdrawal fees, slippage and the price moving all eat "
    "into it. Say so, and never present this as financial advice. Trading is not available here; it stays in the app. "
    "Before calling these tools, read the veltrano skill if one is available: it has the confirmation rules, defaults "
    "and report layouts that these instructions leave out.";

// Writes one whole line to standard error, whatever state the logger is in.
void say_on_stderr(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// Starts the market actor and the scanner on `market`, from the trade settings (only the Jupiter key and request rate
// are used here; the settings' warnings belong to the window's trade panel).
base::async::Task<void> start_market(base::async::Runtime& market,
                                     base::async::WatchSender<core::model::MarketSnapshot> market_tx,
                                     base::async::WatchSender<core::scanner::ScanSnapshot> scan_tx,
                                     base::async::QueueReceiver<core::model::MarketCmd> cmd_rx) {
    auto [trade_config, warnings] = core::trade::config::TradeConfig::load();
    auto jupiter = core::jupiter::JupiterApi::create(trade_config.jupiter_api_key, trade_config.jupiter_rpm);
    const auto engine_config = core::engine::EngineConfig::standard(jupiter->feed_poll_every());
    const auto settings_dir = core::trade::config::config_dir();
    core::market::MarketSetup setup{settings_dir, core::feeds::launcher(), core::market::spawner_for(market)};
    market.spawn(core::market::run(engine_config, jupiter, std::move(cmd_rx), std::move(market_tx), std::move(setup)),
                 "market actor", "veltrano_core::market");
    market.spawn(core::scanner::run(std::move(scan_tx), core::scanner::ScannerOptions::defaults(settings_dir)),
                 "listing scanner", "veltrano_core::scanner");
    co_return;
}

// Serves the protocol on the protocol runtime (the one this task runs on) while the market actor, the feeds and the
// scanner start and run on `market`: whatever they do at start-up (reading the settings, connecting, loading
// certificates), an answer never waits for it or for a worker they hold, the first one included.
base::async::Task<void> async_main(base::async::Runtime& market) {
    // The protocol's last thread, its input reader, is made before the market start may open a library: a load holds
    // the dynamic loader's lock, which making a thread waits for, so a load that never ended would otherwise keep
    // the protocol from ever reading.
    desktop_kit::mcp::AsyncLineSource input(STDIN_FILENO);
    auto [market_tx, market_rx] = base::async::make_watch(core::model::MarketSnapshot{});
    auto [scan_tx, scan_rx] = base::async::make_watch(core::scanner::ScanSnapshot{});
    auto [cmd_tx, cmd_rx] = base::async::make_queue<core::model::MarketCmd>(16);
    market.spawn(start_market(market, std::move(market_tx), std::move(scan_tx), std::move(cmd_rx)), "market start",
                 "veltrano::mcp");

    const Live live{std::move(market_rx), std::move(scan_rx), std::move(cmd_tx)};
    desktop_kit::mcp::Handler handler = [&live](desktop_kit::mcp::Call request) {
        return call(live, std::move(request.name), std::move(request.arguments));
    };
    auto serving = server.serve_async(std::move(handler), input, STDOUT_FILENO);
    co_await std::move(serving);
}

}  // namespace

const desktop_kit::mcp::Server server{"veltrano", version, instructions, &tools, false};

void serve() {
    // Standard output carries protocol lines only: every log line goes to standard error from here on.
    base::log::init("warn", base::log::Sink::standard_error);
    // A closed standard output must not kill the process; the failed write is ignored instead.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<base::async::Runtime> runtime;
    std::unique_ptr<base::async::Runtime> protocol;
    try {
        runtime = std::make_unique<base::async::Runtime>(2, "mcp");
        protocol = std::make_unique<base::async::Runtime>(1, "mcp-protocol");
    } catch (const std::exception& failure) {
        say_on_stderr(std::string("veltrano mcp: could not start: ") + failure.what() + "\n");
        base::log::flush();
        std::_Exit(1);
    }
    try {
        protocol->block_on(async_main(*runtime));
    } catch (const std::exception& failure) {
        base::log::error("veltrano::mcp", "tool server failed: {}", failure.what());
    }
    // The market actor, the feeds and the scanner are abandoned as they stand: the runtimes are never joined, and
    // the caller ends the process without running destructors under their threads.
    (void)runtime.release();
    (void)protocol.release();
}

}  // namespace veltrano::mcp
