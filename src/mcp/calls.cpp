#include "src/mcp/calls.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/mcp/results.hpp"
#include "veltrano-core/src/watchlist.hpp"

namespace veltrano::mcp {

namespace {

namespace net = boost::asio;
using Json = nlohmann::json;
using veltrano_core::model::MarketCmd;
using veltrano_core::model::MarketSnapshot;
using veltrano_core::scanner::NewListing;
using veltrano_core::scanner::ScanSnapshot;

// The member of an arguments object, or nullptr (arguments that are no object have no members).
const Json* argument(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

// A JSON number written without fraction or exponent that is not negative: its value (saturated at the unsigned
// range, which every bound here is far below).
std::optional<std::uint64_t> whole_not_negative(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

bool follows(const MarketSnapshot& snapshot, std::string_view symbol) {
    return std::any_of(snapshot.assets.begin(), snapshot.assets.end(),
                       [&](const auto& summary) { return summary.symbol == symbol; });
}

std::string not_in_watchlist_for_asset(std::string_view symbol) {
    return std::string(symbol) + " is not in the watchlist: add it with add_asset";
}

constexpr std::string_view market_stopped = "the market stopped";

// The value a wait ended with, and whether the sender had published it: the channel's initial value is a
// placeholder, not an answer.
template <class T>
struct Seen {
    T value;
    bool published = false;
};

// The newest value of the channel once it meets the condition, or the newest seen at the deadline, or at once when
// the sender is gone (no newer value can come). The placeholder never meets the condition, so a call that comes
// before the first value waits for it.
template <class T>
base::async::Task<Seen<T>> value_when(base::async::WatchReceiver<T> rx, std::chrono::nanoseconds limit,
                                      std::function<bool(const T&)> condition) {
    using namespace net::experimental::awaitable_operators;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto executor = co_await net::this_coro::executor;
    for (;;) {
        // The version is read before the value: a first value sent in between is taken for the placeholder at worst.
        const bool published = rx.version() > 0;
        Seen<T> seen{rx.borrow_and_mark(), published};
        if (seen.published && condition(seen.value)) co_return seen;
        if (std::chrono::steady_clock::now() >= deadline) co_return seen;
        net::steady_timer timer(executor, deadline);
        auto changed = rx.changed();
        auto expired = timer.async_wait(net::use_awaitable);
        auto race = std::move(changed) || std::move(expired);
        const auto ended = co_await std::move(race);
        if (ended.index() == 0 && !std::get<0>(ended)) co_return seen;
    }
}

// Tickets of this process's commands; each tool call that sends one follows its own outcome by it.
veltrano_core::model::CommandTicket next_ticket() {
    static std::atomic<veltrano_core::model::CommandTicket> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const veltrano_core::model::CommandOutcome* outcome_of(const MarketSnapshot& snapshot,
                                                        veltrano_core::model::CommandTicket ticket) {
    for (const auto& outcome : snapshot.outcomes) {
        if (outcome.ticket == ticket) return &outcome;
    }
    return nullptr;
}

// The market actor's first snapshot, waited for at most `limit`: until the actor has read the watchlist, the channel
// holds an empty placeholder, and a call that answered from it would report an empty watchlist. Nullopt when the
// actor has published nothing by then.
base::async::Task<std::optional<MarketSnapshot>> published_market(const Live& live, std::chrono::nanoseconds limit) {
    auto waiting = market_when(live, limit, [](const MarketSnapshot&) { return true; });
    std::optional<MarketSnapshot> snapshot = co_await std::move(waiting);
    co_return snapshot;
}

ToolOutcome still_starting() { return ToolOutcome::failure(std::string(market_starting)); }

// Every awaited task in this file is made in a statement of its own and then awaited: g++ 12 may destroy the
// temporaries of a co_await expression (a command, a JSON value, a receiver copy) twice.
base::async::Task<void> sleep(std::chrono::nanoseconds duration) {
    net::steady_timer timer(co_await net::this_coro::executor, duration);
    co_await timer.async_wait(net::use_awaitable);
}

// The cleaned symbol of the call, or the failure that says why there is none.
std::variant<std::string, ToolOutcome> clean_symbol(const Json& arguments) {
    auto cleaned = veltrano_core::market::normalize_symbol(read_symbol(arguments));
    if (auto* message = std::get_if<veltrano_core::market::SymbolMessage>(&cleaned)) {
        return ToolOutcome::failure(std::move(message->text));
    }
    return std::get<std::string>(std::move(cleaned));
}

}  // namespace

std::string read_symbol(const Json& arguments) {
    const Json* symbol = argument(arguments, "symbol");
    return symbol != nullptr && symbol->is_string() ? symbol->get<std::string>() : std::string();
}

std::uint32_t read_watch_secs(const Json& arguments) {
    const auto secs = whole_not_negative(argument(arguments, "watch_secs"));
    if (!secs) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*secs, 120));
}

std::size_t read_limit(const Json& arguments) {
    const auto limit = whole_not_negative(argument(arguments, "limit"));
    if (!limit) return 20;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, 100));
}

std::optional<std::int64_t> read_min_score(const Json& arguments) {
    const Json* score = argument(arguments, "min_score");
    if (score == nullptr) return std::nullopt;
    if (score->is_number_unsigned()) {
        const auto v = score->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (score->is_number_integer()) return score->get<std::int64_t>();
    return std::nullopt;
}

bool read_fresh_only(const Json& arguments) {
    const Json* fresh = argument(arguments, "fresh_only");
    return fresh != nullptr && fresh->is_boolean() && fresh->get<bool>();
}

base::async::Task<std::optional<MarketSnapshot>> market_when(const Live& live, std::chrono::nanoseconds limit,
                                                             MarketCondition condition) {
    auto waiting = value_when<MarketSnapshot>(live.market_rx, limit, std::move(condition));
    Seen<MarketSnapshot> seen = co_await std::move(waiting);
    if (!seen.published) co_return std::nullopt;
    co_return std::move(seen.value);
}

base::async::Task<ScanSnapshot> scan_when(const Live& live, std::chrono::nanoseconds limit, ScanCondition condition) {
    auto waiting = value_when<ScanSnapshot>(live.scan_rx, limit, std::move(condition));
    Seen<ScanSnapshot> seen = co_await std::move(waiting);
    co_return std::move(seen.value);
}

base::async::Task<ToolOutcome> watchlist(const Live& live) {
    MarketCondition settled = [](const MarketSnapshot& snapshot) {
        return std::all_of(snapshot.assets.begin(), snapshot.assets.end(), [](const auto& summary) {
            return fresh_quorum(summary.venues_fresh, summary.venues_listing) && summary.mid.has_value();
        });
    };
    auto waiting = market_when(live, live.waits.watchlist, std::move(settled));
    const std::optional<MarketSnapshot> snapshot = co_await std::move(waiting);
    if (!snapshot) co_return still_starting();
    co_return ToolOutcome::success(watchlist_result(*snapshot));
}

base::async::Task<ToolOutcome> asset(const Live& live, Json arguments) {
    auto cleaned = clean_symbol(arguments);
    if (auto* failure = std::get_if<ToolOutcome>(&cleaned)) co_return std::move(*failure);
    const std::string symbol = std::get<std::string>(std::move(cleaned));

    {
        auto publishing = published_market(live, live.waits.asset);
        const std::optional<MarketSnapshot> now = co_await std::move(publishing);
        if (!now) co_return still_starting();
        if (!now->assets.empty() && !follows(*now, symbol)) {
            co_return ToolOutcome::failure(not_in_watchlist_for_asset(symbol));
        }
    }
    MarketCmd command{MarketCmd::Select{symbol}};
    auto sending = live.cmd_tx.send(std::move(command));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return ToolOutcome::failure(std::string(market_stopped));

    MarketCondition ready = [symbol](const MarketSnapshot& snapshot) {
        if (snapshot.selected != symbol) return false;
        std::uint64_t fresh = 0, listing = 0;
        for (const auto& view : snapshot.detail.venues) {
            if (!view.not_listed) ++listing;
            if (!view.not_listed && !view.stale) ++fresh;
        }
        return fresh_quorum(fresh, listing);
    };
    auto waiting = market_when(live, live.waits.asset, std::move(ready));
    std::optional<MarketSnapshot> snapshot = co_await std::move(waiting);
    if (!snapshot) co_return still_starting();
    if (snapshot->selected != symbol) co_return ToolOutcome::failure(not_in_watchlist_for_asset(symbol));

    // A watch lets the lead-lag pairs and best edges gather price moves before the answer.
    if (const std::uint32_t watch = read_watch_secs(arguments); watch > 0) {
        auto watching = sleep(live.waits.watch_unit * watch);
        co_await std::move(watching);
        snapshot = live.market_rx.borrow();
    }
    co_return ToolOutcome::success(asset_result(symbol, *snapshot));
}

base::async::Task<ToolOutcome> add(const Live& live, Json arguments) {
    auto cleaned = clean_symbol(arguments);
    if (auto* failure = std::get_if<ToolOutcome>(&cleaned)) co_return std::move(*failure);
    const std::string symbol = std::get<std::string>(std::move(cleaned));

    {
        // A command queued before the actor has started would be carried out after this call had given up on it.
        auto publishing = published_market(live, live.waits.add);
        const std::optional<MarketSnapshot> now = co_await std::move(publishing);
        if (!now) co_return still_starting();
    }
    // The answer is this command's own outcome, never a message an earlier command left in the snapshot: the
    // command carries a ticket, and the actor lists what became of it under that ticket.
    const auto ticket = next_ticket();
    MarketCmd command{MarketCmd::Add{symbol}, ticket};
    auto sending = live.cmd_tx.send(std::move(command));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return ToolOutcome::failure(std::string(market_stopped));

    MarketCondition settled = [ticket](const MarketSnapshot& snapshot) {
        return outcome_of(snapshot, ticket) != nullptr;
    };
    auto waiting = market_when(live, live.waits.add, std::move(settled));
    const std::optional<MarketSnapshot> published = co_await std::move(waiting);
    if (!published) co_return still_starting();
    const MarketSnapshot& snapshot = *published;
    const auto* own = outcome_of(snapshot, ticket);
    const std::optional<std::string> note = own != nullptr ? own->notice : std::nullopt;
    if (follows(snapshot, symbol)) co_return ToolOutcome::success(add_result(symbol, snapshot, note));
    if (note) co_return ToolOutcome::failure(*note);
    if (snapshot.adding) {
        co_return ToolOutcome::failure(symbol + " is still being looked up on Jupiter; check the watchlist in a moment");
    }
    co_return ToolOutcome::failure(symbol + " was not added");
}

base::async::Task<ToolOutcome> remove(const Live& live, Json arguments) {
    auto cleaned = clean_symbol(arguments);
    if (auto* failure = std::get_if<ToolOutcome>(&cleaned)) co_return std::move(*failure);
    const std::string symbol = std::get<std::string>(std::move(cleaned));

    {
        auto publishing = published_market(live, live.waits.remove);
        const std::optional<MarketSnapshot> now = co_await std::move(publishing);
        if (!now) co_return still_starting();
        if (!follows(*now, symbol)) co_return ToolOutcome::failure(symbol + " is not in the watchlist");
    }
    const auto ticket = next_ticket();
    MarketCmd command{MarketCmd::Remove{symbol}, ticket};
    auto sending = live.cmd_tx.send(std::move(command));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return ToolOutcome::failure(std::string(market_stopped));

    MarketCondition gone = [symbol, ticket](const MarketSnapshot& snapshot) {
        return outcome_of(snapshot, ticket) != nullptr && !follows(snapshot, symbol);
    };
    auto waiting = market_when(live, live.waits.remove, std::move(gone));
    const std::optional<MarketSnapshot> published = co_await std::move(waiting);
    if (!published) co_return still_starting();
    const MarketSnapshot& snapshot = *published;
    // A removal the file did not take (the save failed) says so: the other process and the next start still have it.
    const auto* own = outcome_of(snapshot, ticket);
    co_return ToolOutcome::success(remove_result(symbol, snapshot, own != nullptr ? own->notice : std::nullopt));
}

base::async::Task<ToolOutcome> new_listings(const Live& live, Json arguments) {
    ScanCondition scanned = [](const ScanSnapshot& snapshot) { return snapshot.updated.has_value(); };
    auto waiting = scan_when(live, live.waits.first_scan, std::move(scanned));
    const ScanSnapshot snapshot = co_await std::move(waiting);
    if (!snapshot.updated) {
        const std::string progress = snapshot.progress ? " (" + *snapshot.progress + ")" : std::string();
        co_return ToolOutcome::failure("The first scan hasn't finished yet" + progress + ". Try again in a minute.");
    }
    const std::size_t limit = read_limit(arguments);
    const std::optional<std::int64_t> min_score = read_min_score(arguments);
    const bool fresh_only = read_fresh_only(arguments);
    std::vector<const NewListing*> kept;
    for (const NewListing& listing : snapshot.listings) {
        if (kept.size() >= limit) break;
        if (min_score && listing.score < *min_score) continue;
        if (fresh_only && !listing.fresh) continue;
        kept.push_back(&listing);
    }
    co_return ToolOutcome::success(new_listings_result(snapshot, kept));
}

base::async::Task<ToolOutcome> call(const Live& live, std::string name, Json arguments) {
    std::optional<base::async::Task<ToolOutcome>> tool;
    if (name == "watchlist") {
        tool.emplace(watchlist(live));
    } else if (name == "asset") {
        tool.emplace(asset(live, std::move(arguments)));
    } else if (name == "add_asset") {
        tool.emplace(add(live, std::move(arguments)));
    } else if (name == "remove_asset") {
        tool.emplace(remove(live, std::move(arguments)));
    } else if (name == "new_listings") {
        tool.emplace(new_listings(live, std::move(arguments)));
    } else {
        co_return ToolOutcome::failure("no tool " + name);
    }
    ToolOutcome outcome = co_await std::move(*tool);
    co_return outcome;
}

}  // namespace veltrano::mcp
