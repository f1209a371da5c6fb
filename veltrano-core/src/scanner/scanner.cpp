// The scanner task: its timers, the steps of a scan and of a rebuild, the change and edge events, and publishing.

#include "veltrano-core/src/scanner/scanner.hpp"

// g++ 12 pairs Asio's coroutine frame allocator with its sized delete wrongly and warns about it; the pair is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <exception>
#include <random>

#include <boost/system/system_error.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/local_time.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "veltrano-core/src/scanner/assess.hpp"

namespace veltrano_core::scanner {

namespace net = boost::asio;

namespace {

constexpr std::string_view scanner_target = "veltrano_core::scanner";

base::net::HttpClient make_client(const ScannerOptions& options) {
    base::net::HttpClientOptions settings;
    settings.timeout = options.request_timeout;
    settings.user_agent = "veltrano";
    settings.max_body = options.max_body;
    try {
        return base::net::HttpClient(settings);
    } catch (const std::exception&) {
        // A client that cannot take our settings is replaced by a default one; the scan still works.
        return base::net::HttpClient();
    }
}

// Base symbols and token names come from the exchanges: quoted into event lines capped and without control
// characters.
std::string outside(std::string_view text) { return base::log::cap_outside_text(text); }

std::string joined_venues(const NewListing& listing) {
    std::string out;
    for (const auto& venue : listing.venues) {
        if (!out.empty()) out += ", ";
        out += name(venue.exchange);
    }
    return out;
}

}  // namespace

// options_ is declared before client_ and dates_, so both are built from the moved-in options_
// rather than from the moved-from parameter; reordering the members would break that.
Scanner::Scanner(base::async::WatchSender<ScanSnapshot> tx, ScannerOptions options)
    : options_(std::move(options)),
      client_(make_client(options_)),
      dates_(load_dates(options_.settings_dir)),
      tx_(std::move(tx)) {}

// Sends a whole copy of snapshot_ on the latest-value channel, so every progress change and every
// rebuild republishes all listings and events.
void Scanner::publish() { tx_.send(snapshot_); }

void Scanner::progress(std::string text) {
    snapshot_.progress = std::move(text);
    publish();
}

// Negative seconds are clamped to zero, so a wall clock set before the epoch reads as 0.
std::int64_t Scanner::now_unix() const {
    const auto since_epoch = options_.clock->wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return std::max<std::int64_t>(seconds, 0);
}

// The newest event goes to the front; the deque is trimmed to max_events only in a logged rebuild,
// so events pushed elsewhere wait until then.
void Scanner::push_event(model::EventKind kind, std::string text) {
    base::log::info(scanner_target, "scanner: {}", text);
    events_.push_front(model::Event::stamped(kind, std::move(text), options_.clock->wall_now()));
}

void Scanner::log_changes(std::string text) { push_event(model::EventKind::Listing, std::move(text)); }

void Scanner::log_edges(std::string text) { push_event(model::EventKind::Opportunity, std::move(text)); }

// If Binance spot is still empty, the scan stops here with no dating, no rebuild and no new
// `updated` stamp. A failed fetch keeps the old list, so this happens only until Binance's list
// has once been read.
base::async::Task<void> Scanner::scan() {
    progress(std::string(progress_scanning));
    snapshot_.failed = co_await sources_.update(client_);
    if (sources_.binance_spot.empty()) {
        progress(std::string(progress_waiting_binance));
        co_return;
    }
    co_await date_mexc();
    snapshot_.updated = base::format_local(options_.clock->wall_now(), "%H:%M:%S");
    snapshot_.progress.reset();
    rebuild(true);
}

// Only candidates with no cache entry are looked up; an entry holding none also counts as present,
// so such symbols are never asked again.
base::async::Task<void> Scanner::date_mexc() {
    std::vector<std::string> todo;
    for (const MexcListing& symbol : sources_.mexc_candidates())
        if (!dates_.contains(symbol.symbol)) todo.push_back(symbol.symbol);
    if (todo.empty()) co_return;

    const std::size_t total = todo.size();
    std::size_t next = 0;
    std::size_t done = 0;
    // Workers share `next`, `done` and the cache; a strand keeps them from running at the same instant.
    const auto worker = [&]() -> base::async::Task<void> {
        while (next < total) {
            // The index is taken and `next` advanced before the first suspension, so each symbol
            // goes to exactly one worker.
            const std::size_t index = next++;
            // The failure value stands until the lookup assigns a result, so a lookup that neither
            // returns nor throws still counts as failed.
            base::Result<ListingDay> day = base::fail("lookup did not finish");
            try {
                day = co_await mexc_listing_day(client_, todo[index]);
            } catch (const std::exception& error) {
                day = base::fail(error.what());
            }
            ++done;
            // A failed lookup leaves no entry, so the symbol is asked again at the next scan.
            if (day) {
                // A ListedAt result caches its seconds; any other successful result caches none,
                // which marks the symbol as looked up with no date.
                if (const auto* at = std::get_if<ListedAt>(&*day))
                    dates_.insert_or_assign(todo[index], at->unix_seconds);
                else
                    dates_.insert_or_assign(todo[index], std::nullopt);
            }
            // For example, with 60 symbols progress is published at 25 and 50 but not at 60; the
            // scan's own progress reset follows.
            if (done % progress_every == 0)
                progress("Finding MEXC listing dates: " + base::format_uint(done) + "/" + base::format_uint(total));
        }
    };
    const auto all_workers = [&]() -> base::async::Task<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        // The assertion ties the five-worker expression to the constant; changing the constant
        // means rewriting the expression.
        static_assert(date_lookups_in_flight == 5);
        co_await (worker() && worker() && worker() && worker() && worker());
    };
    // All workers run on one strand, so the `next++`, `++done` and cache writes of different
    // workers never interleave.
    auto strand = net::make_strand(co_await net::this_coro::executor);
    co_await net::co_spawn(strand, all_workers(), net::use_awaitable);

    // The cache is saved even when some lookups failed; their symbols simply have no entry.
    save_dates(options_.settings_dir, dates_);
}

// Without Binance spot there is nothing to compare against, so nothing is published either.
void Scanner::rebuild(bool log) {
    if (sources_.binance_spot.empty()) return;
    const std::int64_t now = now_unix();
    std::vector<NewListing> listings = assess::build(sources_, dates_, now);

    if (log) {
        // Edge lines: a newly open edge, a changed route, or an edge that stopped being open.
        for (const auto& listing : listings) {
            // Only an edge that was open in the previous rebuild counts as prior, so a closed edge
            // reopening logs as a new edge.
            const Edge* prior = nullptr;
            if (const auto found = previous_.find(listing.base); found != previous_.end()) {
                if (found->second.edge && found->second.edge->is_open()) prior = &*found->second.edge;
            }
            if (listing.edge && listing.edge->is_open()) {
                // The same buy and sell venues mean no line, even if the basis points moved.
                if (prior && prior->buy == listing.edge->buy && prior->sell == listing.edge->sell) continue;
                log_edges(outside(listing.base) + ": buy on " + std::string(name(listing.edge->buy)) + ", sell on " +
                          std::string(name(listing.edge->sell)) + ": " + fmt_edge(listing.edge->net_bps) + " net (" +
                          fmt_edge(listing.edge->gross_bps) + " gross)");
            } else if (prior) {
                log_edges(outside(listing.base) + ": " + prior->route() + " edge closed");
            }
        }

        // The first logged rebuild writes one summary line instead of a line per token, because
        // there is nothing yet to compare with.
        if (!seen_) {
            log_changes("First scan: " + base::format_uint(listings.size()) + " tokens listed on Gate or MEXC in the last " +
                        base::format_int(assess::window_days) + " days are not on Binance spot");
        } else {
            for (const auto& listing : listings) {
                if (!seen_->contains(listing.base)) {
                    // A listing time later than now means a scheduled opening rather than a past
                    // listing.
                    const std::string phrase = (listing.listed > now ? "opens " : "listed ") + listing.when;
                    log_changes(outside(listing.base) + " (" + outside(listing.name) + "): new on " + joined_venues(listing) + ", " +
                                phrase + ", " + fmt_usd(listing.volume) + " vol, score " + base::format_int(listing.score));
                }
                if (const auto found = previous_.find(listing.base); found != previous_.end()) {
                    if (listing.on_futures && !found->second.on_futures)
                        log_changes(outside(listing.base) + ": now on Binance futures");
                    if (listing.on_alpha && !found->second.on_alpha)
                        log_changes(outside(listing.base) + ": now on Binance Alpha");
                }
            }
            // Each base of the previous rebuild that Binance spot now holds gets a line, checked
            // against the freshly fetched list.
            for (const auto& [base_symbol, _] : previous_) {
                if (sources_.binance_spot.contains(base_symbol))
                    log_changes(outside(base_symbol) + ": now listed on Binance spot");
            }
        }
        while (events_.size() > max_events) events_.pop_back();
    }

    // A base first seen in this scan is fresh, and stays fresh while it stays listed without a gap.
    for (auto& listing : listings) {
        // A base absent from every earlier logged scan is fresh. Otherwise it inherits freshness
        // from the previous rebuild, so a base missing there, after a gap, loses it. Before the
        // first logged rebuild, seen_ is empty and nothing is fresh.
        if (seen_ && !seen_->contains(listing.base)) {
            listing.fresh = true;
        } else {
            const auto found = previous_.find(listing.base);
            listing.fresh = found != previous_.end() && found->second.fresh;
        }
    }

    // previous_ is replaced on every rebuild, including re-assessments. The next scan's edge and
    // futures/Alpha comparisons are therefore against the latest rebuild, not the last scan.
    previous_.clear();
    for (const auto& listing : listings) previous_.insert_or_assign(listing.base, listing);

    // seen_ grows only on logged rebuilds and never shrinks, so a base that leaves and returns is
    // not reported as new again.
    if (log) {
        if (!seen_) seen_.emplace();
        for (const auto& listing : listings) seen_->insert(listing.base);
    }

    snapshot_.listings = std::move(listings);
    snapshot_.events.assign(events_.begin(), events_.end());
    publish();
}

base::async::Task<void> run(base::async::WatchSender<ScanSnapshot> tx, ScannerOptions options) {
    // The intervals are copied before options is moved into the Scanner.
    const auto scan_interval = options.scan_interval;
    const auto reassess_interval = options.reassess_interval;
    Scanner scanner(std::move(tx), std::move(options));

    net::steady_timer timer(co_await net::this_coro::executor);
    using Steady = std::chrono::steady_clock;
    const Steady::time_point start = Steady::now();
    Steady::time_point scan_due = start;      // delays: a late tick puts the next one a full period later
    Steady::time_point reassess_due = start;  // skips: the next tick stays on the grid start + k × period
    // The random source only picks which step goes first when both are due.
    std::minstd_rand coin(std::random_device{}());

    while (true) {
        const Steady::time_point now = Steady::now();
        const bool scan_ready = now >= scan_due;
        const bool reassess_ready = now >= reassess_due;
        if (!scan_ready && !reassess_ready) {
            // The task sleeps until the earlier of the two due times, then re-checks both.
            timer.expires_at(std::min(scan_due, reassess_due));
            co_await timer.async_wait(net::use_awaitable);
            continue;
        }
        // When both are due, either may go first.
        const bool take_scan = scan_ready && (!reassess_ready || (coin() & 1) != 0);
        if (take_scan) {
            // The next scan is due one interval after this one started, so a scan longer than the
            // interval makes the next one due at once.
            scan_due = now + scan_interval;
            try {
                co_await scanner.scan();
            } catch (const boost::system::system_error& error) {
                // The runtime shutting down cancels the task: let it unwind.
                if (error.code() == net::error::operation_aborted) throw;
                // Any other system error is logged and the loop goes on to the next step.
                base::log::error(scanner_target, "scanner: scan failed: {}", error.what());
            } catch (const std::exception& error) {
                base::log::error(scanner_target, "scanner: scan failed: {}", error.what());
            }
        } else {
            // The division truncates. For example, with start 0, interval 60 s and now 185 s,
            // periods is 4 and the next due time is 240 s, so the missed 120 s and 180 s ticks are
            // skipped.
            const auto periods = (now - start) / reassess_interval + 1;
            reassess_due = start + periods * reassess_interval;
            try {
                scanner.rebuild(false);
            } catch (const std::exception& error) {
                base::log::error(scanner_target, "scanner: re-assessment failed: {}", error.what());
            }
        }
        // Receivers are checked only after a step completes, so a task whose readers left ends
        // after its next scan or re-assessment.
        if (scanner.receivers_gone()) co_return;
    }
}

}  // namespace veltrano_core::scanner
