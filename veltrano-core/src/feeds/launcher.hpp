#pragma once
// The real feeds for the market actor: five exchange feed tasks (Binance, Bybit, MEXC, Gate, OKX) on the followed
// symbols and the Jupiter quote poller on the followed tokens, all on the actor's runtime and all sending into the
// actor's one event queue.
//
//   market::MarketSetup{trade::config::config_dir(), feeds::launcher()}

#include "veltrano-core/src/market.hpp"

namespace veltrano_core::feeds {

// Spawns the six tasks, each on a strand of the given executor with its own clones of the channel ends, and returns.
// A task that throws is logged (target veltrano_core::feeds) and ends; the others go on.
market::FeedLauncher launcher();

}  // namespace veltrano_core::feeds
