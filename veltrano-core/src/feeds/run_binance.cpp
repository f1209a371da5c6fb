// The Binance feed task, instantiated in a file of its own so that the five venues compile in parallel.
#include "veltrano-core/src/feeds/binance.hpp"
#include "veltrano-core/src/feeds/feeds.hpp"

namespace veltrano_core::feeds {

template base::async::Task<void> run(binance::Binance, base::async::WatchReceiver<model::FollowedSymbols>,
                                     base::async::QueueSender<model::MarketEvent>, SessionSettings);

}  // namespace veltrano_core::feeds
