#pragma once
// The exchange feeds: the five venue adapters, the feed task generic over them, and the launcher that the market
// actor calls to start the five feeds and the Jupiter quote poller.
//
// The feed task of each venue is compiled once (run_<venue>.cpp); including this header does not compile it again.

#include "veltrano-core/src/feeds/binance.hpp"
#include "veltrano-core/src/feeds/bybit.hpp"
#include "veltrano-core/src/feeds/gate.hpp"
#include "veltrano-core/src/feeds/mexc.hpp"
#include "veltrano-core/src/feeds/okx.hpp"
#include "veltrano-core/src/feeds/session.hpp"

namespace veltrano_core::feeds {

extern template base::async::Task<void> run(binance::Binance, base::async::WatchReceiver<model::FollowedSymbols>,
                                            base::async::QueueSender<model::MarketEvent>, SessionSettings);
extern template base::async::Task<void> run(bybit::Bybit, base::async::WatchReceiver<model::FollowedSymbols>,
                                            base::async::QueueSender<model::MarketEvent>, SessionSettings);
extern template base::async::Task<void> run(gate::Gate, base::async::WatchReceiver<model::FollowedSymbols>,
                                            base::async::QueueSender<model::MarketEvent>, SessionSettings);
extern template base::async::Task<void> run(okx::Okx, base::async::WatchReceiver<model::FollowedSymbols>,
                                            base::async::QueueSender<model::MarketEvent>, SessionSettings);
extern template base::async::Task<void> run(mexc::Mexc, base::async::WatchReceiver<model::FollowedSymbols>,
                                            base::async::QueueSender<model::MarketEvent>, SessionSettings);

}  // namespace veltrano_core::feeds
