// Candidate selection, per-listing assessment (venues, busiest venue, best edge, market cap, holders, texts) and the
// remark table that makes the score.

#include "veltrano-core/src/scanner/assess.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/local_time.hpp"
#include "base/numbers.hpp"

namespace veltrano_core::scanner::assess {

namespace {

// One token base gathered from Gate pairs and dated MEXC symbols. The Gate loop in build runs
// first, and take keeps the first name it is given, so a Gate name wins over a MEXC one.
struct Candidate {
    std::string base;
    // The earliest listing time seen for this base, in unix seconds. It stays empty until some
    // source gives a time.
    std::optional<std::int64_t> listed;
    // Set when a MEXC symbol for this base is dated with no time (listed long ago). build then
    // drops the candidate even if a Gate pair gave it a recent time.
    bool too_old = false;
    // The name from the take call that created the candidate; later calls for the same base leave
    // it unchanged.
    std::string name;
};

// Candidates keyed by base, kept in the order they were first seen so that equal listings sort the same way on
// every run.
class Candidates {
public:
    // Returns the candidate for `base`, appending one with `name` when the base is new. The
    // reference points into list_, so it stays valid only until the next take that inserts,
    // because push_back may reallocate.
    Candidate& take(const std::string& base, const std::string& name) {
        // `inserted` is true only for a new base. The stored index is list_.size() taken before
        // the push_back, which is the slot that push_back then fills.
        const auto [it, inserted] = index_.try_emplace(base, list_.size());
        if (inserted) list_.push_back(Candidate{base, std::nullopt, false, name});
        return list_[it->second];
    }
    std::vector<Candidate>& all() { return list_; }

private:
    // Maps each base to its position in list_.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Candidate> list_;
};

// Keeps the smaller of the stored time and `time`; the first call stores `time` as it is. Example:
// with 1000 stored, 900 gives 900 and 1100 leaves 1000.
void set_earliest(Candidate& candidate, std::int64_t time) {
    candidate.listed = candidate.listed ? std::min(*candidate.listed, time) : time;
}

// Computes a - b clamped to the int64 range instead of overflowing. Example: now = 100 and b =
// INT64_MIN overflows, so the result clamps to max and the listing falls outside the window.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return a < b ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

std::optional<double> spread_of(const Ticker& ticker) {
    if (!ticker.bid || !ticker.ask || !(*ticker.bid > 0) || !(*ticker.ask >= *ticker.bid)) return std::nullopt;
    return (*ticker.ask - *ticker.bid) / ((*ticker.bid + *ticker.ask) / 2) * 10000;
}

// One exchange that lists the base, with its ticker. For Gate and MEXC the ticker is empty when
// their ticker map has no entry for the base.
struct Venue {
    Exchange exchange;
    Ticker ticker;
};

// Tries every ordered pair of distinct qualifying venues, buying at a's ask and selling at b's
// bid, and keeps the pair with the highest net after both taker fees. The result is empty when
// fewer than two venues qualify.
std::optional<Edge> best_edge(const std::vector<Venue>& venues, const GateCurrencyFacts* gate_currency) {
    struct Qualified {
        Exchange exchange;
        double bid, ask, mid;
    };
    std::vector<Qualified> qualified;
    for (const auto& venue : venues) {
        const Ticker& t = venue.ticker;
        // A venue qualifies only with a volume of at least 10,000 and a positive bid that is not
        // above the ask.
        if (!t.volume || !(*t.volume >= 10'000) || !t.bid || !(*t.bid > 0) || !t.ask || !(*t.ask >= *t.bid)) continue;
        qualified.push_back({venue.exchange, *t.bid, *t.ask, (*t.bid + *t.ask) / 2});
    }
    std::optional<Edge> best;
    for (const auto& a : qualified) {
        for (const auto& b : qualified) {
            if (a.exchange == b.exchange) continue;
            // Example: a's ask is 1.00 with mid 0.99, and b's bid is 1.02 with mid 1.03. Gross is
            // 0.02 / 1.01 * 10000 ≈ 198 bps. With MEXC (5) and Gate (10) fees, net is ≈ 183 bps.
            const double gross = (b.bid - a.ask) / ((a.mid + b.mid) / 2) * 10000;
            const double net = gross - taker_fee_bps(a.exchange) - taker_fee_bps(b.exchange);
            if (best && !(net > best->net_bps)) continue;  // ties keep the pair found first
            best = Edge{a.exchange, b.exchange, gross, net, std::nullopt};
            // A Gate withdrawal closure matters when Gate is the buy side, because the coins must
            // leave Gate. A deposit closure matters when Gate is the sell side. Edge::is_open
            // treats any note as not open.
            if (gate_currency) {
                if (a.exchange == Exchange::Gate && gate_currency->withdraw_disabled)
                    best->note = "Gate withdrawals closed";
                else if (b.exchange == Exchange::Gate && gate_currency->deposit_disabled)
                    best->note = "Gate deposits closed";
            }
        }
    }
    return best;
}

// Appends one Signal per remark and adds its points into the score. Positive remarks are added
// first, then negative ones, and summary_line lists them in that order.
void add_signals(NewListing& listing, std::int64_t now) {
    int score = 0;
    const auto remark = [&](bool good, std::string text, int points) {
        listing.signals.push_back(Signal{good, std::move(text)});
        score += points;
    };
    if (listing.on_futures) remark(true, "Binance futures", 2);
    if (listing.on_alpha) remark(true, "Binance Alpha", 1);

    std::string others;
    int other_count = 0;
    bool on_gate = false, on_mexc = false;
    for (const auto& venue : listing.venues) {
        if (venue.exchange == Exchange::Gate) on_gate = true;
        if (venue.exchange == Exchange::Mexc) on_mexc = true;
        // Bybit and OKX share one remark worth one point per exchange. Example: both present give
        // "on Bybit + OKX" and +2.
        if (venue.exchange == Exchange::Bybit || venue.exchange == Exchange::Okx) {
            if (!others.empty()) others += " + ";
            others += name(venue.exchange);
            ++other_count;
        }
    }
    if (other_count > 0) remark(true, "on " + others, other_count);
    // Gate and MEXC earn a point only when the base is on both.
    if (on_gate && on_mexc) remark(true, "Gate + MEXC", 1);

    const double volume = listing.volume;
    // The tiers exclude each other: 1M or more gives +2, and 250k up to 1M gives +1.
    if (volume >= 1'000'000)
        remark(true, "vol " + fmt_usd(volume), 2);
    else if (volume >= 250'000)
        remark(true, "vol " + fmt_usd(volume), 1);
    if (listing.mcap) {
        if (*listing.mcap >= 100'000'000)
            remark(true, "mcap " + fmt_usd(*listing.mcap), 2);
        else if (*listing.mcap >= 10'000'000)
            remark(true, "mcap " + fmt_usd(*listing.mcap), 1);
    }
    if (listing.holders && *listing.holders >= 10'000)
        remark(true, base::format_uint(*listing.holders / 1000) + "k holders", 1);
    // A spread of 20 bps or less earns +1 and one of 100 bps or more loses 1. Spreads in between
    // give no remark.
    if (listing.spread_bps && *listing.spread_bps <= 20) remark(true, "tight spread " + fmt_spread(*listing.spread_bps), 1);

    // Only listings already live can be thin. A listing time after `now` has had no trading, so
    // low volume costs nothing.
    if (listing.listed <= now && volume < 50'000) remark(false, "thin: " + fmt_usd(volume) + " vol", -1);
    if (listing.mcap && *listing.mcap < 2'000'000) remark(false, "tiny mcap " + fmt_usd(*listing.mcap), -1);
    // A change of 100 % or more counts as pumped and one of -50 % or less as dumped. Anything in
    // between gives no remark.
    if (listing.change_pct) {
        if (*listing.change_pct >= 100)
            remark(false, "pumped " + base::format_fixed(*listing.change_pct, 0, true) + " %", -1);
        else if (*listing.change_pct <= -50)
            remark(false, "dumped " + base::format_fixed(*listing.change_pct, 0, true) + " %", -1);
    }
    if (listing.spread_bps && *listing.spread_bps >= 100) remark(false, "wide spread " + fmt_spread(*listing.spread_bps), -1);
    // The score can be negative when only penalties apply.
    listing.score = score;
}

}  // namespace

// Collects candidates, drops undated, too-old or out-of-window ones, builds a NewListing for each
// with venues, edge, facts and remarks, then sorts.
std::vector<NewListing> build(const Sources& sources, const ListingDates& dates, std::int64_t now) {
    Candidates candidates;

    // Gate first, so that a Gate name wins over a MEXC one.
    for (const auto& pair : sources.gate_pairs) {
        // A base that Binance spot already lists never becomes a candidate through a Gate pair.
        if (sources.binance_spot.contains(pair.base)) continue;
        if (gate_excluded(pair, sources.gate_currencies)) continue;
        // A Gate pair's buy_start serves as its listing time.
        set_earliest(candidates.take(pair.base, pair.base_name), pair.buy_start);
    }
    for (const auto& symbol : sources.mexc_candidates()) {
        const auto dated = dates.find(symbol.symbol);
        if (dated == dates.end()) continue;  // not dated yet
        Candidate& candidate = candidates.take(symbol.base_asset, symbol.full_name);
        // A symbol dated with no time marks the whole base too old, even when Gate supplied a
        // time.
        if (dated->second)
            set_earliest(candidate, *dated->second);
        else
            candidate.too_old = true;
    }

    // Which bases each exchange lists at all (excluded pairs included), for the venue list.
    std::unordered_set<std::string_view> gate_bases, mexc_bases;
    // These sets hold every Gate pair and MEXC symbol, so a venue shows even when the candidate
    // came from the other exchange. The views point into `sources`' strings and are only used
    // within this call.
    gate_bases.reserve(sources.gate_pairs.size());
    for (const auto& pair : sources.gate_pairs) gate_bases.insert(pair.base);
    mexc_bases.reserve(sources.mexc_symbols.size());
    for (const auto& symbol : sources.mexc_symbols) mexc_bases.insert(symbol.base_asset);

    std::vector<NewListing> listings;
    for (auto& candidate : candidates.all()) {
        if (!candidate.listed || candidate.too_old) continue;
        // The difference is negative for a listing time after `now`, so future listings are kept.
        // Example: a listing exactly 2,592,001 seconds before now is dropped.
        if (saturating_sub(now, *candidate.listed) > window_seconds) continue;
        const std::string& base = candidate.base;

        // Venues with their tickers, in exchange order.
        std::vector<Venue> venues;
        // For Gate and MEXC a missing ticker gives an empty Ticker, so the venue still appears
        // without data. Bybit and OKX appear only when they have a ticker.
        const auto ticker_in = [&](const TickerMap& map) {
            const auto found = map.find(base);
            return found == map.end() ? Ticker{} : found->second;
        };
        if (gate_bases.contains(base)) venues.push_back({Exchange::Gate, ticker_in(sources.gate_tickers)});
        if (mexc_bases.contains(base)) venues.push_back({Exchange::Mexc, ticker_in(sources.mexc_tickers)});
        if (const auto found = sources.bybit_tickers.find(base); found != sources.bybit_tickers.end())
            venues.push_back({Exchange::Bybit, found->second});
        if (const auto found = sources.okx_tickers.find(base); found != sources.okx_tickers.end())
            venues.push_back({Exchange::Okx, found->second});

        NewListing listing;
        listing.base = base;
        listing.listed = *candidate.listed;

        // The busiest venue gives the change and the spread; on equal volumes the later venue wins.
        const Venue* busiest = nullptr;
        // Venues are added in the order Gate, MEXC, Bybit, OKX, so with the >= test OKX wins a tie
        // over the others. A venue without a volume is never chosen.
        for (const auto& venue : venues) {
            if (!venue.ticker.volume) continue;
            if (!busiest || *venue.ticker.volume >= *busiest->ticker.volume) busiest = &venue;
        }
        // When no venue has a volume, change and spread stay absent.
        if (busiest) {
            listing.change_pct = busiest->ticker.change_pct;
            listing.spread_bps = spread_of(busiest->ticker);
        }
        // Each venue keeps its own volume and spread, in the same order as `venues`.
        for (const auto& venue : venues)
            listing.venues.push_back(VenueQuote{venue.exchange, venue.ticker.volume, spread_of(venue.ticker)});

        const auto currency = sources.gate_currencies.find(base);
        const GateCurrencyFacts* gate_currency =
            currency == sources.gate_currencies.end() ? nullptr : &currency->second;
        listing.edge = best_edge(venues, gate_currency);

        const auto alpha = sources.alpha.find(base);
        const AlphaFacts* token = alpha == sources.alpha.end() ? nullptr : &alpha->second;
        // Market cap comes from Alpha first, with Gate's currency facts as the fallback. A zero,
        // negative or NaN value is dropped by the > 0 test.
        std::optional<double> mcap = token ? token->market_cap : std::nullopt;
        if (!mcap && gate_currency) mcap = gate_currency->market_cap;
        if (mcap && *mcap > 0) listing.mcap = mcap;
        // Holders come only from Alpha.
        if (token) listing.holders = token->holders;

        // The candidate's name wins; Alpha's name fills in only when that name is empty.
        if (!candidate.name.empty())
            listing.name = candidate.name;
        else if (token)
            listing.name = token->name;

        listing.when = age(listing.listed, now);
        // `date` keeps its default when the time cannot be converted to local time.
        if (const auto local = base::to_local(listing.listed)) listing.date = base::format_calendar(*local, "%d %b %H:%M");

        // The total counts only venues that report a volume. It can overflow to infinity, which
        // the sort below handles.
        double volume = 0;
        for (const auto& venue : listing.venues)
            if (venue.volume) volume += *venue.volume;
        listing.volume = volume;

        listing.on_futures = sources.binance_futures.contains(base);
        // on_alpha is true whenever Alpha has an entry for the base, even if that entry's fields
        // are empty.
        listing.on_alpha = token != nullptr;
        add_signals(listing, now);
        listings.push_back(std::move(listing));
    }

    // A volume that overflowed to infinity (or worse) sorts as the lowest, so the order stays a strict weak order.
    const auto volume_key = [](const NewListing& l) {
        return std::isfinite(l.volume) ? l.volume : -std::numeric_limits<double>::infinity();
    };
    // The sort is stable, so listings with equal score and volume keep the candidate order: Gate
    // pairs first, then MEXC symbols.
    std::stable_sort(listings.begin(), listings.end(), [&](const NewListing& a, const NewListing& b) {
        if (a.score != b.score) return a.score > b.score;
        return volume_key(a) > volume_key(b);
    });
    return listings;
}

}  // namespace veltrano_core::scanner::assess
