#pragma once
// Turns one scan's lists into the scored listing table: every token that Gate or MEXC listed against USDT within
// the last 30 days (or will list) and that Binance spot lacks, with its venues, volume, spread, best edge after
// taker fees, market cap, holders, remarks and score.

#include <cstdint>
#include <vector>

#include "veltrano-core/src/scanner/dates.hpp"
#include "veltrano-core/src/scanner/listing.hpp"
#include "veltrano-core/src/scanner/sources.hpp"

namespace veltrano_core::scanner::assess {

// How far back a listing may lie: 30 days.
inline constexpr std::int64_t window_seconds = 2'592'000;
inline constexpr int window_days = 30;

// The listings sorted by score, then volume (both descending; stable). `now` is unix seconds. Never fails: missing
// data only leaves fields absent.
std::vector<NewListing> build(const Sources& sources, const ListingDates& dates, std::int64_t now);

}  // namespace veltrano_core::scanner::assess
