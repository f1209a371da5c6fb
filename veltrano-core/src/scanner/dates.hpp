#pragma once
// MEXC listing dates. MEXC's symbol list carries no listing time, so a symbol is dated by its daily candles: fewer
// than 60 means the first candle's open is the listing time, 60 means it is older than the scanner cares about.
// Answers are kept in `mexc_listing_dates.json` in the settings folder so that each symbol is asked about once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"

namespace veltrano_core::scanner {

// MEXC symbol text → listing time in unix seconds, or none for "listed 60 or more days ago". A symbol without an
// entry is not dated yet.
using ListingDates = std::unordered_map<std::string, std::optional<std::int64_t>>;

inline constexpr int candle_limit = 60;
// Sixty daily candles take a few kB; a longer reply is no candle list.
inline constexpr std::size_t candle_reply_cap = 64u << 10;

// `mexc_listing_dates.json` in the settings folder.
std::filesystem::path dates_path(const std::filesystem::path& settings_dir);

// The cache file's map; empty when the file is missing, unreadable or not an object of null-or-integer members.
ListingDates load_dates(const std::filesystem::path& settings_dir);

// Writes the whole map compactly, creating the settings folder when missing. The file is replaced atomically, so a
// scanner in another process reading it at the same moment sees the old or the new map, never a torn one. A failure
// is logged as a warning and otherwise ignored.
void save_dates(const std::filesystem::path& settings_dir, const ListingDates& dates);

// The compact JSON text of a map, and the reader of that text (nullopt when it is not such an object).
std::string dates_to_json(const ListingDates& dates);
std::optional<ListingDates> dates_from_json(std::string_view text);

// What one candle lookup found.
struct ListedAt {
    std::int64_t unix_seconds;
};
struct ListedLongAgo {};
using ListingDay = std::variant<ListedAt, ListedLongAgo>;

// The reading of a candle reply: the first open time (ms, toward zero into seconds) when fewer than 60 candles came,
// "long ago" for 60 or more, an error for an empty reply or a first candle without an integer open time.
base::Result<ListingDay> listing_day_from_candles(std::string_view body);

// One lookup: GET MEXC's "/api/v3/klines?symbol={}&interval=1d&limit=60".
base::async::Task<base::Result<ListingDay>> mexc_listing_day(const base::net::HttpClient& client, std::string symbol);

}  // namespace veltrano_core::scanner
