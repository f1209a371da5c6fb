// The MEXC listing-date cache file and the reading of a daily-candle reply. The request itself lives in
// dates_lookup.cpp, so that these readers build without the network layer.

#include "veltrano-core/src/scanner/dates.hpp"

#include <system_error>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/scanner/json_cursor.hpp"
#include "veltrano-core/src/scanner/replies.hpp"

namespace veltrano_core::scanner {

namespace {
constexpr std::string_view scanner_target = "veltrano_core::scanner";
constexpr std::string_view file_name = "mexc_listing_dates.json";
}  // namespace

std::filesystem::path dates_path(const std::filesystem::path& settings_dir) { return settings_dir / file_name; }

std::string dates_to_json(const ListingDates& dates) {
    std::string out = "{";
    for (const auto& [symbol, listed] : dates) {
        if (out.size() > 1) out += ',';
        out += base::json::quote(symbol);
        out += ':';
        out += listed ? base::format_int(*listed) : "null";
    }
    out += '}';
    return out;
}

std::optional<ListingDates> dates_from_json(std::string_view text) {
    auto read = decode_with<ListingDates>(text, [](JsonCursor& c) {
        ListingDates dates;
        c.object("a map", [&](std::string_view key, std::size_t) {
            c.take_entry();  // a file of tiny entries must not build far more than its size
            std::string symbol(key);
            if (c.peek() == JsonKind::null) {
                c.skip();
                dates.insert_or_assign(std::move(symbol), std::nullopt);
            } else {
                dates.insert_or_assign(std::move(symbol), c.integer());
            }
        });
        return dates;
    });
    if (!read) return std::nullopt;
    return std::move(*read);
}

ListingDates load_dates(const std::filesystem::path& settings_dir) {
    const base::Result<std::string> text = base::files::read_file(dates_path(settings_dir));
    if (!text) return {};
    return dates_from_json(*text).value_or(ListingDates{});
}

void save_dates(const std::filesystem::path& settings_dir, const ListingDates& dates) {
    std::error_code error;
    std::filesystem::create_directories(settings_dir, error);
    if (error) {
        base::log::warn(scanner_target, "scanner: could not save MEXC listing dates: {}", error.message());
        return;
    }
    // The whole map is ours to write (the last writer's map is the cache), but a file that is there and cannot be
    // read is never replaced: it is the user's to look at.
    const base::Status written = base::files::rewrite_locked(
        dates_path(settings_dir), base::files::default_read_cap,
        [&](const std::optional<std::string>&) -> base::Result<std::string> { return dates_to_json(dates); });
    if (!written) {
        base::log::warn(scanner_target, "scanner: could not save MEXC listing dates: {}", written.error().root());
    }
}

base::Result<ListingDay> listing_day_from_candles(std::string_view body) {
    base::Result<CandleReply> reply = decode_reply<CandleReply>(body);
    if (!reply) return base::fail(std::move(reply).error());
    if (reply->count == 0) return base::fail("no daily candles");
    if (!reply->first_open_ms) return base::fail("first candle has no open time");
    if (reply->count >= static_cast<std::size_t>(candle_limit)) return ListingDay{ListedLongAgo{}};
    return ListingDay{ListedAt{*reply->first_open_ms / 1000}};
}

}  // namespace veltrano_core::scanner
