#pragma once
// The listing scanner: one long-lived task that every 300 s fetches the exchanges' public lists, dates new MEXC
// listings, assesses every token Gate or MEXC listed in the last 30 days that Binance spot lacks, logs what changed
// and publishes a whole `ScanSnapshot` on a latest-value channel; every 60 s it re-assesses from what it holds.
//
// Starting it (window mode on the "market-data" runtime, the tool server on its own):
//
//   auto [scan_tx, scan_rx] = base::async::make_watch(scanner::ScanSnapshot{});
//   runtime.spawn(scanner::run(std::move(scan_tx), scanner::ScannerOptions::defaults(trade::config::config_dir())),
//                 "listing scanner", "veltrano_core::scanner");
//
// Readers poll `scan_rx.version()` / `has_changed()` and take `borrow_and_mark()`; the tool server waits on
// `scan_rx.changed()` until `updated` is present. The task ends after its next scan or re-assessment once no
// receiver is left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/net/http_client.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/scanner/dates.hpp"
#include "veltrano-core/src/scanner/listing.hpp"
#include "veltrano-core/src/scanner/sources.hpp"

namespace veltrano_core::scanner {

// What the scanner publishes. Copied whole at every publication.
struct ScanSnapshot {
    std::vector<NewListing> listings;       // score, then volume, descending
    std::optional<std::string> updated;     // "%H:%M:%S" local time of the last completed scan
    std::optional<std::string> progress;    // what the running scan is doing
    std::vector<std::string> failed;        // "{label}: {error chain}" per source that failed in the last scan
    std::vector<model::Event> events;       // newest first, at most 200

    friend bool operator==(const ScanSnapshot&, const ScanSnapshot&) = default;
};

inline constexpr std::string_view progress_scanning = "Scanning Gate, MEXC, Binance, Bybit and OKX\u2026";
inline constexpr std::string_view progress_waiting_binance = "Waiting for Binance's symbol list; retrying next scan";
inline constexpr std::size_t max_events = 200;
inline constexpr std::size_t date_lookups_in_flight = 5;
inline constexpr std::size_t progress_every = 25;

struct ScannerOptions {
    std::filesystem::path settings_dir;                       // where `mexc_listing_dates.json` lives
    const base::Clock* clock = &base::system_clock();         // wall time of assessments, texts and event stamps
    std::chrono::milliseconds scan_interval{300'000};
    std::chrono::milliseconds reassess_interval{60'000};
    std::chrono::milliseconds request_timeout{30'000};        // each whole request
    // A longer reply fails its request. The largest real list is a few MB; ten lists at the cap at once (an endless
    // body from every exchange) still leave the process far inside its memory budget.
    std::size_t max_body = 8u << 20;

    // The production settings for a settings folder.
    static ScannerOptions defaults(std::filesystem::path settings_dir) {
        ScannerOptions options;
        options.settings_dir = std::move(settings_dir);
        return options;
    }
};

// The task's state. Owned by the task alone; its coroutines must not overlap (the task runs them one at a time).
class Scanner {
public:
    Scanner(base::async::WatchSender<ScanSnapshot> tx, ScannerOptions options);

    // One scan: fetch the ten lists, date MEXC listings, stamp the time and rebuild with logging.
    base::async::Task<void> scan();
    // Assess from the held data and publish; `log` writes the change and edge events (after a scan).
    void rebuild(bool log);
    // Sets the progress text and publishes.
    void progress(std::string text);
    // Dates the MEXC candidates that have no entry yet, five lookups at a time, and saves the cache.
    base::async::Task<void> date_mexc();

    bool receivers_gone() const { return tx_.receiver_count() == 0; }
    const Sources& sources() const { return sources_; }
    const ListingDates& dates() const { return dates_; }
    const ScanSnapshot& snapshot() const { return snapshot_; }

private:
    void publish();
    void log_changes(std::string text);
    void log_edges(std::string text);
    void push_event(model::EventKind kind, std::string text);
    std::int64_t now_unix() const;

    ScannerOptions options_;
    Sources sources_;
    ScanSnapshot snapshot_;
    std::deque<model::Event> events_;
    base::net::HttpClient client_;
    ListingDates dates_;
    std::unordered_map<std::string, NewListing> previous_;
    base::async::WatchSender<ScanSnapshot> tx_;
    std::optional<std::unordered_set<std::string>> seen_;
};

// The task body: scans at once and then every `scan_interval`, re-assesses every `reassess_interval`, and ends after
// a scan or re-assessment that finds no receiver left. Never fails: every step's failure is logged and the task goes
// on.
base::async::Task<void> run(base::async::WatchSender<ScanSnapshot> tx, ScannerOptions options);

}  // namespace veltrano_core::scanner
