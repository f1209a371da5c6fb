#pragma once
// The trade executor: the one task of the trading side. It owns the hot-wallet key, the settings, the daily usage,
// the JSON-RPC client and the HTTP client; it takes `TradeCmd`s one at a time, reads balances at start, on request,
// after every swap and every 30 s, and replaces the whole `TradeState` on its latest-value channel after every change.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/queue.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"
#include "veltrano-core/src/trade/config.hpp"
#include "veltrano-core/src/trade/rpc.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"
#include "veltrano-core/src/trade/types.hpp"

namespace veltrano_core::jupiter {
class JupiterApi;
}

namespace veltrano_core::trade {

// What the executor takes from its surroundings; the defaults are the real ones. Tests hand in a manual clock and a
// sleep that moves it, so confirmation and settlement waits take no real time.
struct ExecutorOptions {
    const base::Clock* clock = nullptr;  // the system clock when null
    std::function<base::async::Task<void>(std::chrono::nanoseconds)> sleep;  // base::async::sleep_for when empty
    std::chrono::nanoseconds refresh_every = std::chrono::seconds(30);
    std::chrono::milliseconds request_timeout{10'000};
    std::optional<std::filesystem::path> daily_file;     // config::daily_path() when absent
    std::optional<std::filesystem::path> settings_file;  // config::settings_path() when absent
};

// The pipeline's fixed timings.
inline constexpr std::chrono::milliseconds confirm_poll_every{500};
inline constexpr std::chrono::seconds block_height_every{2};
inline constexpr std::chrono::seconds confirm_limit{90};
inline constexpr int settle_attempts = 5;
inline constexpr std::chrono::seconds settle_every{1};
inline constexpr double sol_fee_reserve = 0.01;

class Executor {
public:
    // Builds the executor, reads the daily usage and the key file, and publishes once.
    Executor(config::TradeConfig cfg, std::vector<std::string> warnings,
             std::shared_ptr<::veltrano_core::jupiter::JupiterApi> jupiter,
             base::async::WatchSender<TradeState> tx, ExecutorOptions options = {});
    Executor(Executor&&) = delete;

    // Runs one command to its end. Never throws.
    base::async::Task<void> handle(TradeCmd cmd);
    // Reads both balances and publishes; does nothing without a key.
    base::async::Task<void> refresh_balances();
    // Reads the key file into `key` and the state's wallet. Publishes nothing.
    void load_wallet();
    void publish();
    TradeRecord& record_mut(std::uint64_t id);
    // Sets a record's status, logs final ones, publishes.
    void set_status(std::uint64_t id, TradeStatus status);

    // The swap pipeline: checks, quote, build, sign, simulate, and when live: count, send, confirm, settle.
    base::async::Task<base::Result<TradeStatus>> run_swap(std::uint64_t id, bool buy, double size_sol, bool live);
    base::async::Task<TradeStatus> confirm(std::string signature, std::string transaction_base64,
                                           std::uint64_t last_valid_block_height);
    base::async::Task<void> settle(std::uint64_t id, bool buy, double size_sol, std::string signature,
                                   std::string wallet);

    const TradeState& state() const { return state_; }

private:
    std::string today() const;
    std::string time_of_day() const;
    base::SteadyInstant now() const { return clock_->steady_now(); }
    base::async::Task<void> sleep(std::chrono::nanoseconds duration) const;

    ExecutorOptions options_;
    const base::Clock* clock_;
    std::optional<solana::Keypair> key_;
    TradeState state_;
    config::TradeConfig cfg_;
    std::unique_ptr<base::net::HttpClient> client_;
    rpc::Rpc rpc_;
    config::DailyUsage daily_;
    std::filesystem::path daily_file_;
    std::shared_ptr<::veltrano_core::jupiter::JupiterApi> jupiter_;
    base::async::WatchSender<TradeState> tx_;
    std::uint64_t next_id_ = 1;
};

// The task body: runs until the command queue is closed and empty. Never throws.
base::async::Task<void> run(config::TradeConfig cfg, std::vector<std::string> warnings,
                            std::shared_ptr<::veltrano_core::jupiter::JupiterApi> jupiter,
                            base::async::QueueReceiver<TradeCmd> commands,
                            base::async::WatchSender<TradeState> states, ExecutorOptions options = {});

}  // namespace veltrano_core::trade
