#include "veltrano-core/src/feeds/launcher.hpp"

#include "veltrano-core/src/feeds/feeds.hpp"
#include "veltrano-core/src/feeds/jupiter.hpp"

namespace veltrano_core::feeds {

market::FeedLauncher launcher() {
    return [](market::FeedChannels channels) {
        // Each task runs on a strand of its own through the runtime's spawn, which logs what a task throws and
        // unwinds the tasks when the runtime shuts down.
        const auto& spawn = channels.spawn;
        spawn(run(binance::Binance{}, channels.symbols, channels.events), "Binance feed");
        spawn(run(bybit::Bybit{}, channels.symbols, channels.events), "Bybit feed");
        spawn(run(mexc::Mexc{}, channels.symbols, channels.events), "MEXC feed");
        spawn(run(gate::Gate{}, channels.symbols, channels.events), "Gate feed");
        spawn(run(okx::Okx{}, channels.symbols, channels.events), "OKX feed");
        spawn(jupiter::run(channels.jupiter, channels.tokens, channels.events), "Jupiter quote poller");
    };
}

}  // namespace veltrano_core::feeds
