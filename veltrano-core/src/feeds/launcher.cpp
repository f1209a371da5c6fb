/*
 * Starts the market actor's feed tasks. The returned launcher spawns each task through
 * `spawn_logged`, which runs it on its own strand of the channels' executor and logs, under the
 * task's name, any exception that ends it.
 */
#include "veltrano-core/src/feeds/launcher.hpp"

#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.hpp"
#include "veltrano-core/src/feeds/feeds.hpp"
#include "veltrano-core/src/feeds/jupiter.hpp"

namespace veltrano_core::feeds {
namespace {

// The handler gets a null exception_ptr when the task returned, and logs nothing then. A thrown
// std::exception is logged with its message, anything else with the name alone.
void spawn_logged(const base::async::Executor& executor, base::async::Task<void> task, std::string what) {
    boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task),
                          [what = std::move(what)](std::exception_ptr error) {
                              if (!error) return;
                              try {
                                  std::rethrow_exception(error);
                              } catch (const std::exception& e) {
                                  base::log::warn(log_target, "{} stopped: {}", what, e.what());
                              } catch (...) {
                                  base::log::warn(log_target, "{} stopped", what);
                              }
                          });
}

}  // namespace

market::FeedLauncher launcher() {
    return [](market::FeedChannels channels) {
        const auto& ex = channels.executor;
        spawn_logged(ex, run(binance::Binance{}, channels.symbols, channels.events), "Binance feed");
        spawn_logged(ex, run(bybit::Bybit{}, channels.symbols, channels.events), "Bybit feed");
        spawn_logged(ex, run(mexc::Mexc{}, channels.symbols, channels.events), "MEXC feed");
        spawn_logged(ex, run(gate::Gate{}, channels.symbols, channels.events), "Gate feed");
        spawn_logged(ex, run(okx::Okx{}, channels.symbols, channels.events), "OKX feed");
        // The Jupiter poller reads the followed tokens rather than the symbols, and runs with its
        // default settings.
        spawn_logged(ex, jupiter::run(channels.jupiter, channels.tokens, channels.events), "Jupiter quote poller");
    };
}

}  // namespace veltrano_core::feeds
