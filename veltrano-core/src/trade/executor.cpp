/*
 * Runs trade commands one at a time against a Solana RPC node and Jupiter, and publishes a
 * `TradeState` snapshot after each visible change. `run` builds an `Executor`, reads balances,
 * then races the command queue against a periodic timer: commands go to `handle`, ticks to
 * `refresh_balances`. A swap passes through `run_swap`: local checks, a quote, a built transaction
 * that is decoded and re-signed with the wallet key, and a simulation. A live trade then counts
 * against the daily limit, is sent, is watched by `confirm` and is settled by `settle`. Records
 * are kept newest first, and the daily total is shared with other processes through the daily
 * file.
 */
#include "veltrano-core/src/trade/executor.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/local_time.hpp"
#include "base/log.hpp"
#include "veltrano-core/src/jupiter.hpp"
#include "veltrano-core/src/trade/jupiter.hpp"
#include "base/base64.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"
#include "veltrano-core/src/trade/text.hpp"
#include "veltrano-core/src/trade/wallet.hpp"

namespace veltrano_core::trade {
namespace async = base::async;
namespace net = boost::asio;
namespace log = base::log;

namespace {

constexpr std::string_view log_target = "veltrano_core::trade";

// When the client with the timeout cannot be built, a default-constructed client is returned
// instead, so the executor always has one.
std::unique_ptr<base::net::HttpClient> make_client(std::chrono::milliseconds timeout) {
    try {
        base::net::HttpClientOptions options;
        options.timeout = timeout;
        return std::make_unique<base::net::HttpClient>(options);
    } catch (const std::exception& e) {
        log::warn(log_target, "could not set up the HTTP client ({}); using the defaults", e.what());
        return std::make_unique<base::net::HttpClient>();
    }
}

// The last two log lines of a simulation, oldest first, joined with " | ".
std::string last_logs(const std::vector<std::string>& logs) {
    // With five log lines, `from` is 3 and the result is "log3 | log4". One line is returned
    // alone, and an empty list gives "".
    const std::size_t from = logs.size() > 2 ? logs.size() - 2 : 0;
    std::string out;
    for (std::size_t i = from; i < logs.size(); ++i) {
        if (i > from) out += " | ";
        out += logs[i];
    }
    return out;
}

}  // namespace

// `rpc_` is bound to `*client_` and `cfg_.rpc_url`, which this list sets before it. `daily_file_`
// falls back to the process's `daily.json` when the options name no file.
Executor::Executor(config::TradeConfig cfg, std::vector<std::string> warnings,
                   std::shared_ptr<::veltrano_core::jupiter::JupiterApi> jupiter,
                   async::WatchSender<TradeState> tx, ExecutorOptions options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? options_.clock : &base::system_clock()),
      cfg_(std::move(cfg)),
      client_(make_client(options_.request_timeout)),
      rpc_(*client_, cfg_.rpc_url),
      daily_file_(options_.daily_file ? *options_.daily_file : config::daily_path()),
      jupiter_(std::move(jupiter)),
      tx_(std::move(tx)) {
    daily_ = config::DailyUsage::load_from(daily_file_);

    // A placeholder only; `load_wallet` below replaces it.
    state_.wallet = {WalletState::Missing, cfg_.keypair_path.string()};
    // The endpoint is shown without anything that may be a secret (user part, query).
    state_.rpc_url = base::net::redact_url(cfg_.rpc_url);
    state_.jupiter_label = jupiter_->describe();
    state_.settings_file = (options_.settings_file ? *options_.settings_file : config::settings_path()).string();
    state_.notices = std::move(warnings);
    state_.max_trade_sol = cfg_.max_trade_sol;
    state_.max_daily_sol = cfg_.max_daily_sol;
    state_.max_slippage_bps = cfg_.max_slippage_bps;
    // The day comes from this executor's clock, so an injected clock decides which day's total
    // counts.
    state_.used_today_sol = daily_.used_today(today());

    // The wallet is loaded before the first publish, so no watcher sees the placeholder.
    load_wallet();
    publish();
}

std::string Executor::today() const { return base::format_local(clock_->wall_now(), "%Y-%m-%d"); }

std::string Executor::time_of_day() const { return base::format_local(clock_->wall_now(), "%H:%M:%S"); }

// `options_.sleep` lets a caller replace real waiting, for example to run confirmation without
// delays.
async::Task<void> Executor::sleep(std::chrono::nanoseconds duration) const {
    if (options_.sleep) {
        co_await options_.sleep(duration);
    } else {
        co_await async::sleep_for(duration);
    }
}

void Executor::publish() { tx_.send(state_); }

// A missing key file and a broken one are told apart. Only a loaded key sets `key_`.
void Executor::load_wallet() {
    auto loaded = wallet::load(cfg_.keypair_path);
    if (auto* key = std::get_if<solana::Keypair>(&loaded)) {
        state_.wallet = {WalletState::Loaded, key->address()};
        key_ = std::move(*key);
    } else if (std::holds_alternative<wallet::NoKeyFile>(loaded)) {
        state_.wallet = {WalletState::Missing, cfg_.keypair_path.string()};
    } else {
        state_.wallet = {WalletState::Error, std::get<wallet::LoadError>(loaded).message};
    }
}

// Throws `std::logic_error` when the id is not among the kept records. `handle` and `run` catch
// it.
TradeRecord& Executor::record_mut(std::uint64_t id) {
    auto it = std::find_if(state_.records.begin(), state_.records.end(), [&](const auto& r) { return r.id == id; });
    if (it == state_.records.end()) throw std::logic_error("no trade record #" + std::to_string(id));
    return *it;
}

// Only final statuses are logged; every change is published.
void Executor::set_status(std::uint64_t id, TradeStatus status) {
    if (status.is_final()) log::info(log_target, "trade #{}: {}", id, status.debug());
    record_mut(id).status = std::move(status);
    publish();
}

// Does nothing without a loaded key. Both reads run concurrently; an exception from either is
// reported as the SOL read failing.
async::Task<void> Executor::refresh_balances() {
    if (!key_) co_return;
    const std::string address = key_->address();
    using namespace net::experimental::awaitable_operators;
    base::Result<double> sol = base::fail("not read");
    base::Result<double> usdt = base::fail("not read");
    try {
        const std::string mint(jupiter::usdt_mint);
        auto both = rpc_.sol_balance(address) && rpc_.token_balance(address, mint);
        std::tie(sol, usdt) = co_await std::move(both);
    } catch (const std::exception& e) {
        sol = base::fail(std::string("internal error: ") + e.what());
    }

    // Any older "balance:" notice is removed first, so at most one stays. On failure, the previous
    // `wallet_sol` and `wallet_usdt` values are kept.
    std::erase_if(state_.notices, [](const std::string& n) { return n.starts_with("balance:"); });
    if (!sol) {
        state_.notices.push_back("balance: " + sol.error().to_string());
    } else if (!usdt) {
        state_.notices.push_back("balance: " + usdt.error().to_string());
    } else {
        state_.wallet_sol = *sol;
        state_.wallet_usdt = *usdt;
    }
    publish();
}

// Each exception is caught here, so one failing command cannot end the loop in `run`.
async::Task<void> Executor::handle(TradeCmd cmd) {
    try {
        if (std::holds_alternative<TradeCmd::Refresh>(cmd.kind)) {
            co_await refresh_balances();
        } else if (std::holds_alternative<TradeCmd::CreateWallet>(cmd.kind)) {
            // An existing wallet is never replaced.
            if (key_) co_return;
            auto created = wallet::create(cfg_.keypair_path);
            if (created) {
                load_wallet();
                co_await refresh_balances();
            } else {
                state_.wallet = {WalletState::Error, "could not create wallet: " + created.error().to_string()};
            }
            publish();
        } else if (const auto* set = std::get_if<TradeCmd::SetLive>(&cmd.kind)) {
            // Live mode needs a loaded key: `SetLive` with `on` set and no wallet leaves a dry
            // run.
            state_.live = set->on && key_.has_value();
            log::warn(log_target, "trading mode: {}", state_.live ? "LIVE" : "dry run");
            publish();
        } else if (const auto* swap = std::get_if<TradeCmd::SwapSol>(&cmd.kind)) {
            // The new record goes to the front and the list is cut to `max_records`, which drops
            // the oldest.
            state_.busy = true;
            const std::uint64_t id = next_id_++;
            TradeRecord record;
            record.id = id;
            record.time = time_of_day();
            record.buy = swap->buy;
            record.size_sol = swap->size_sol;
            record.live = state_.live;
            record.status = TradeStatus{TradeStatus::Quoting, {}};
            state_.records.insert(state_.records.begin(), std::move(record));
            if (state_.records.size() > max_records) state_.records.resize(max_records);
            publish();

            TradeStatus final_status;
            try {
                // The live flag is the one stored in the record when it was made.
                auto result = co_await run_swap(id, swap->buy, swap->size_sol, state_.records.front().live);
                // Rejections and outcomes come back as statuses. A failed outside step comes back
                // as an error and is turned into a failed status here.
                final_status = result ? std::move(*result) : TradeStatus::failed(result.error().to_string());
            } catch (const std::exception& e) {
                final_status = TradeStatus::failed(std::string("internal error: ") + e.what());
            }
            set_status(id, std::move(final_status));
            state_.busy = false;
            publish();
            // Balances are read again after every swap, whatever its result.
            co_await refresh_balances();
        }
    } catch (const std::exception& e) {
        log::warn(log_target, "trade command failed: {}", e.what());
        if (state_.busy) {
            state_.busy = false;
            publish();
        }
    }
}

// Checks run cheapest first, so a rejection costs no network call. Once sent, a live trade's size
// stays counted even if a later step fails.
async::Task<base::Result<TradeStatus>> Executor::run_swap(std::uint64_t id, bool buy, double size_sol, bool live) {
    // 1 to 4: the checks that need nothing from outside.
    if (!key_) co_return TradeStatus::rejected("no wallet loaded");
    const std::string address = key_->address();
    // Written as a negation so that NaN is rejected too. With a maximum of 1.0, sizes 0 and 1.5
    // are refused and 1.0 passes.
    if (!(size_sol > 0.0 && size_sol <= cfg_.max_trade_sol))
        co_return TradeStatus::rejected("size must be above 0 and at most " + num(cfg_.max_trade_sol) + " SOL");
    if (live) {
        // Another window may have traded today too: its total on disk counts against the same limit.
        daily_.sync_from(daily_file_, today());
        // With a limit of 5, 4.2 used and a size of 1.0, the sum is 5.2 and the trade is refused.
        // A size of 0.8 gives exactly 5.0 and passes.
        const double used = daily_.used_today(today());
        if (used + size_sol > cfg_.max_daily_sol)
            co_return TradeStatus::rejected("daily limit: " + fixed(used, 3) + " of " + num(cfg_.max_daily_sol) +
                                            " SOL already traded today");
    }
    // A sale must leave `sol_fee_reserve` for fees. The check is skipped while the SOL balance is
    // unknown.
    if (!buy && state_.wallet_sol && size_sol + sol_fee_reserve > *state_.wallet_sol)
        co_return TradeStatus::rejected("not enough SOL: have " + fixed(*state_.wallet_sol, 4) + ", need " +
                                        num(size_sol) + " + " + num(sol_fee_reserve) + " for fees");

    // 5 to 7: the quote, and the USDT check that needs its amount.
    auto quote = co_await jupiter::quote(*jupiter_, *client_, cfg_.max_slippage_bps, buy, size_sol);
    if (!quote) co_return base::fail(std::move(quote).error());
    record_mut(id).quote_price = quote->price;
    if (buy && state_.wallet_usdt) {
        // The worst case allowed by slippage: at 50 bps, a quote of 100 USDT needs 100 × 1.005 =
        // 100.5. The check is skipped when the USDT balance is unknown.
        const double need = quote->usdt * (1.0 + static_cast<double>(cfg_.max_slippage_bps) / 10'000.0);
        if (need > *state_.wallet_usdt)
            co_return TradeStatus::rejected("not enough USDT: have " + fixed(*state_.wallet_usdt, 2) +
                                            ", need up to " + fixed(need, 2));
    }

    // 8 to 11: the transaction Jupiter made, signed by the wallet alone.
    auto built = co_await jupiter::build(*jupiter_, *client_, quote->reply, address, cfg_.max_priority_fee_lamports);
    if (!built) co_return base::fail(std::move(built).error());
    // The bytes from Jupiter are decoded and the message is signed again with the wallet key
    // alone.
    auto decoded = solana::parse_transaction(built->bytes);
    if (!decoded) co_return base::fail(std::move(decoded).error().context("cannot decode the swap transaction"));
    auto signed_tx = solana::sign_transaction(decoded->message, *key_);
    if (!signed_tx) co_return base::fail(std::move(signed_tx).error().context("signing"));
    const auto wire = signed_tx->serialize();
    if (wire.size() > solana::max_transaction_bytes)
        co_return base::fail("the signed transaction is larger than " + std::to_string(solana::max_transaction_bytes) +
                             " bytes");
    const std::string encoded = base::base64::encode(wire);
    // The first signature, in base58, identifies the transaction for sending, polling and
    // settlement.
    const std::string signature = solana::to_base58(signed_tx->signatures.front());

    // 12 to 14: simulation; a dry run ends here.
    set_status(id, {TradeStatus::Simulating, {}});
    auto sim = co_await rpc_.simulate(encoded);
    if (!sim) co_return base::fail(std::move(sim).error());
    // A simulation that ran but reported an error ends the trade as failed, with the error and the
    // last two log lines. Node text passes through `outside`.
    if (sim->err)
        co_return TradeStatus::failed("simulation: " + outside(base::json::dump_compact(*sim->err)) + " " +
                                      outside(last_logs(sim->logs)));
    // A dry run stops after a clean simulation; nothing is counted or sent.
    if (!live) co_return TradeStatus{TradeStatus::Simulated, {}};

    // 15: the size counts against the day before anything is sent, and stays counted.
    auto counted = daily_.add_at(daily_file_, size_sol, today());
    state_.used_today_sol = daily_.used_today(today());
    if (!counted) co_return base::fail(std::move(counted).error().context("could not record the daily usage"));

    // 16 to 18: send once, then confirm (re-sending while waiting) and read the settlement.
    auto sent = co_await rpc_.send(encoded);
    if (!sent) co_return base::fail(std::move(sent).error());
    // The record keeps the transaction's own signature even when the node answers another one.
    record_mut(id).signature = signature;
    if (*sent != signature)
        co_return base::fail("sendTransaction answered another signature (" + outside(*sent) +
                             "); check the transaction's own signature on Solscan");
    set_status(id, {TradeStatus::Confirming, {}});

    auto confirmed = co_await confirm(signature, encoded, built->last_valid_block_height);
    // An unconfirmed outcome is returned as it is; only a confirmed trade is settled.
    if (confirmed.kind != TradeStatus::Confirmed) co_return confirmed;
    co_await settle(id, buy, size_sol, signature, address);
    co_return TradeStatus{TradeStatus::Confirmed, {}};
}

// Polls the signature status every `confirm_poll_every`. Every `block_height_every` it also checks
// the block height: before expiry it re-sends the same transaction, and after expiry it asks for
// the status one last time. Failed reads are skipped and retried on the next round. Ends after
// `confirm_limit`.
async::Task<TradeStatus> Executor::confirm(std::string signature, std::string transaction_base64,
                                           std::uint64_t last_valid_block_height) {
    const auto start = now();
    auto last_height_test = start;
    // What a status entry decides: a landed failure, a confirmation, or nothing yet.
    const auto decided = [](const std::optional<rpc::SignatureStatus>& status) -> std::optional<TradeStatus> {
        if (!status) return std::nullopt;
        if (status->err)
            return TradeStatus::failed("landed but failed on-chain: " + outside(base::json::dump_compact(*status->err)));
        if (status->confirmation_status == "confirmed" || status->confirmation_status == "finalized")
            return TradeStatus{TradeStatus::Confirmed, {}};
        return std::nullopt;
    };

    while (true) {
        co_await sleep(confirm_poll_every);
        auto status = co_await rpc_.signature_status(signature);
        if (status) {
            if (auto verdict = decided(*status)) co_return *verdict;
        }

        if (now() - last_height_test >= block_height_every) {
            auto height = co_await rpc_.block_height();
            if (height && *height > last_valid_block_height) {
                // The blockhash has expired; ask once more, since a transaction that landed meanwhile is decided by
                // its status, not by the height.
                auto again = co_await rpc_.signature_status(signature);
                if (again) {
                    if (auto verdict = decided(*again)) co_return *verdict;
                    // No status entry after the blockhash expired means the transaction can no
                    // longer land.
                    if (!*again) co_return TradeStatus::failed("expired before landing; nothing was swapped");
                }
                // Landed but not confirmed yet, or unknown: keep watching until the time limit.
            } else {
                (void)co_await rpc_.send(transaction_base64);
            }
            // The timer resets after every height check, whether or not the node answered.
            last_height_test = now();
        }

        if (now() - start > confirm_limit)
            co_return TradeStatus::failed("no confirmation after 90 s; check the signature on Solscan");
    }
}

// Tries up to `settle_attempts` times, waiting `settle_every` while the transaction is not yet
// found. A failed read ends the search with a warning. Nothing is retried, and the trade stays
// confirmed.
async::Task<void> Executor::settle(std::uint64_t id, bool buy, double size_sol, std::string signature,
                                   std::string wallet_address) {
    for (int attempt = 0; attempt < settle_attempts; ++attempt) {
        const std::string mint(jupiter::usdt_mint);
        auto found = co_await rpc_.settlement(signature, wallet_address, mint);
        if (!found) {
            log::warn(log_target, "trade #{}: could not read settlement: {}", id, found.error().to_string());
            co_return;
        }
        if (!*found) {
            co_await sleep(settle_every);
            continue;
        }
        const auto& s = **found;
        auto& record = record_mut(id);
        // The fee is recorded only when the node returned the transaction's metadata.
        if (s.has_meta) record.fee_sol = s.fee_sol;
        // Without the wallet's USDT entries the fill is unknown, which is not the same as a price of 0.
        if (s.has_meta && s.owner_seen && s.token_change != 0.0) {
            // A buy spends USDT, so its change is negative. Buying 0.5 SOL with a change of −75
            // gives 75 / 0.5 = 150 per SOL.
            const double usdt = buy ? -s.token_change : s.token_change;
            record.fill_price = usdt / size_sol;
        }
        co_return;
    }
}

// An exception that escapes the loop stops the executor with a warning and no restart.
async::Task<void> run(config::TradeConfig cfg, std::vector<std::string> warnings,
                      std::shared_ptr<::veltrano_core::jupiter::JupiterApi> jupiter,
                      async::QueueReceiver<TradeCmd> commands, async::WatchSender<TradeState> states,
                      ExecutorOptions options) {
    try {
        // The period is copied before `options` moves into the executor.
        const auto every = options.refresh_every;
        Executor executor(std::move(cfg), std::move(warnings), std::move(jupiter), std::move(states),
                          std::move(options));
        co_await executor.refresh_balances();

        // Ticks fall due every period from here; ticks missed during a long command fire back to back afterwards.
        net::steady_timer timer(co_await net::this_coro::executor);
        auto next_tick = std::chrono::steady_clock::now() + every;
        using namespace net::experimental::awaitable_operators;
        while (true) {
            timer.expires_at(next_tick);
            // Index 0 is the command queue and index 1 is the timer.
            auto race = commands.recv() || timer.async_wait(net::use_awaitable);
            auto next = co_await std::move(race);
            if (next.index() == 0) {
                auto cmd = std::get<0>(std::move(next));
                if (!cmd) break;  // every sender gone and nothing left queued
                co_await executor.handle(std::move(*cmd));
            } else {
                // The next tick is counted from the last due time rather than from now. With a 30
                // s period, a command lasting 70 s leaves the ticks at 30 s and 60 s both due.
                next_tick += every;
                co_await executor.refresh_balances();
            }
        }
    } catch (const std::exception& e) {
        log::warn(log_target, "trade executor stopped: {}", e.what());
    }
}

}  // namespace veltrano_core::trade
