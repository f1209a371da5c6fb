#pragma once
// What every adapter fuzz target checks beyond "no crash": a tick never carries a price that is not finite and
// above zero.

#include <cmath>
#include <cstdlib>
#include <optional>

#include "veltrano-core/src/feeds/feed.hpp"

inline void check_tick(const std::optional<veltrano_core::feeds::FeedTick>& tick) {
    if (!tick) return;
    if (!std::isfinite(tick->bid) || !(tick->bid > 0) || !std::isfinite(tick->ask) || !(tick->ask > 0)) std::abort();
}
