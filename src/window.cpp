#include "src/window.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/async/queue.hpp"
#include "base/async/watch.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "src/app.hpp"
#include "src/app_css.hpp"
#include "src/icon.hpp"
#include "src/main/market_data.hpp"
#include "src/main/poll.hpp"
#include "src/window_module.hpp"
#include "veltrano-core/src/engine.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/scanner.hpp"
#include "veltrano-core/src/trade/config.hpp"
#include "veltrano-core/src/trade/types.hpp"
#include "veltrano/version.hpp"
#include "webui/gtk/process_drawing.hpp"

namespace veltrano::window {

namespace {

namespace core = veltrano_core;

constexpr std::string_view log_target = "veltrano";

}  // namespace

std::string title() { return std::string("Veltrano ") + std::string(version); }

Launch start() {
    base::log::init("info", base::log::Sink::standard_output);
    // A closed pipe (a log reader gone) must not end the window.
    std::signal(SIGPIPE, SIG_IGN);

    auto [trade_config, warnings] = core::trade::config::TradeConfig::load();
    auto jupiter = core::jupiter::JupiterApi::create(trade_config.jupiter_api_key, trade_config.jupiter_rpm);
    const auto poll_every = jupiter->feed_poll_every();
    auto engine_config = core::engine::EngineConfig::standard(poll_every);
    const double poll_seconds = std::chrono::duration<double>(poll_every).count();
    base::log::info(log_target, "Jupiter: {}, price poll every {}s", jupiter->describe(),
                    base::format_shortest(poll_seconds));

    auto [market_tx, market_rx] = base::async::make_watch(core::model::MarketSnapshot{});
    auto [market_cmd_tx, market_cmd_rx] = base::async::make_queue<core::model::MarketCmd>(16);
    auto [trade_tx, trade_rx] = base::async::make_watch(core::trade::TradeState{});
    auto [trade_cmd_tx, trade_cmd_rx] = base::async::make_queue<core::trade::TradeCmd>(16);
    auto [scan_tx, scan_rx] = base::async::make_watch(core::scanner::ScanSnapshot{});

    auto spawned = spawn_market_data(MarketDataStart{
        std::move(trade_config), std::move(warnings), std::move(engine_config), std::move(jupiter), std::move(scan_tx),
        std::move(trade_cmd_rx), std::move(trade_tx), std::move(market_cmd_rx), std::move(market_tx)});
    if (!spawned) {
        base::log::error(log_target, "spawn market-data thread: {}", spawned.error().to_string());
        base::log::flush();
        std::_Exit(1);
    }

    const PollPeriod poll = poll_period_for(webui::gtk::page_drawing().composited);
    base::log::info(log_target, "market view refreshed every {} ms", poll.every.count());

    Launch launch;
    launch.options.title = title();
    launch.options.width = width;
    launch.options.height = height;
    launch.options.icon = icon::window_icon(icon::png());  // none when it cannot be made: nothing to report
    launch.options.head = "<style>" + std::string(app_css) + "</style>";
    // A close stores the user's last choices in the kit's files first (bounded: see `close_patience`).
    launch.options.before_exit = [] { (void)desktop_kit::file_worker::finish(); };
    launch.provide = [market_rx, trade_rx, scan_rx, trade_cmd_tx, market_cmd_tx, poll](webui::Runtime& runtime) {
        runtime.provide(market_rx);
        runtime.provide(trade_rx);
        runtime.provide(scan_rx);
        runtime.provide(trade_cmd_tx);
        runtime.provide(market_cmd_tx);
        runtime.provide(poll);
    };
    return launch;
}

void run() {
    // First, while the process has no threads of its own: where the page is not composited, GTK and EGL start without
    // their OpenGL drivers. A display that cannot be opened is reported by the launch below.
    (void)webui::gtk::init_for(webui::gtk::page_drawing());
    auto launch = start();
    webui::gtk::launch(std::move(launch.options), launch.provide, webui::component(App));
}

}  // namespace veltrano::window

// The module's start, looked up by name by the executable that loaded it.
extern "C" void veltrano_window_run() { veltrano::window::run(); }
