#pragma once
// The trade settings (`trade.toml`), their defaults, hard caps and warnings, and the record of SOL traded live
// today (`daily.json`). Both files live in the settings folder (`config_dir`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace veltrano_core::trade::config {

// Hard caps: a setting above its cap is lowered to it (a value equal to the cap stays).
inline constexpr double hard_cap_trade_sol = 10.0;
inline constexpr double hard_cap_daily_sol = 50.0;
inline constexpr std::uint16_t hard_cap_slippage_bps = 300;
inline constexpr std::uint64_t hard_cap_priority_fee_lamports = 1'000'000;

inline constexpr std::string_view default_rpc_url = "https://api.mainnet-beta.solana.com";

// `trade.toml` inside the settings folder.
std::filesystem::path settings_path();
// `daily.json` inside the settings folder.
std::filesystem::path daily_path();
// The local calendar date now, "%Y-%m-%d".
std::string today();

struct TradeConfig {
    std::filesystem::path keypair_path;  // "~" already expanded
    std::string rpc_url;
    double max_trade_sol = 1.0;
    double max_daily_sol = 5.0;
    std::uint16_t max_slippage_bps = 50;
    std::uint64_t max_priority_fee_lamports = 100'000;
    std::optional<std::string> jupiter_api_key;  // a secret: never logged or shown
    std::optional<std::uint32_t> jupiter_rpm;

    // The defaults, with the key file `hot-wallet.json` in the settings folder.
    static TradeConfig defaults();

    // Reads `trade.toml` once at start-up. Never fails: every problem gives defaults and, where it matters, a warning;
    // the warnings come back in the order they arose.
    static std::pair<TradeConfig, std::vector<std::string>> load();

    // What `load` reads from the process, passed in so the steps can run against any folder and environment.
    struct Sources {
        std::filesystem::path settings_file;           // trade.toml
        std::filesystem::path settings_dir;            // the current settings folder
        std::optional<std::filesystem::path> home;     // the user's home folder, when known
        std::optional<std::string> env_jupiter_key;    // JUPITER_API_KEY when set to valid UTF-8 text
    };
    static std::pair<TradeConfig, std::vector<std::string>> load_from(const Sources& sources);

    // Applies the hard caps and the non-negative rule to the SOL limits, appending warnings.
    void clamp(std::vector<std::string>& warnings);

    friend bool operator==(const TradeConfig&, const TradeConfig&) = default;
};

// What a `trade.toml` text itself says: the settings it gives over the ones it starts from, and whether it named a
// Jupiter key. Hard caps are not applied yet.
struct FileSettings {
    TradeConfig config;
    bool gave_jupiter_key = false;
};

// Reads a `trade.toml` text (already checked to be UTF-8) over `config`. Refuses a text above 64 KiB, keys nested
// deeper than a settings file needs, TOML errors, unknown keys and values of the wrong type or range.
base::Result<FileSettings> parse_settings(std::string_view text, TradeConfig config);

// SOL traded live per local calendar day. Owned by the trade executor.
struct DailyUsage {
    std::string date;  // "%Y-%m-%d"; empty when nothing was recorded
    double sol = 0.0;

    // Reads `daily.json`; anything unreadable means nothing traded.
    static DailyUsage load();
    static DailyUsage load_from(const std::filesystem::path& file);

    // `sol` when `date` is the given day, else 0.
    double used_today(std::string_view today_text) const;
    double used_today() const { return used_today(today()); }

    // Adds a live trade's size to today's total and saves the file. The in-memory total is raised first and stays
    // raised when saving fails, so the limit holds for the rest of the run. Another process's additions on disk are
    // taken in under an advisory lock on the settings folder, so two processes cannot undo each other's totals.
    base::Status add(double amount);
    // Takes in a larger total for the day that another process recorded in the file meanwhile.
    void sync_from(const std::filesystem::path& file, std::string_view today_text);
    base::Status add_at(const std::filesystem::path& file, double amount, std::string_view today_text);

    friend bool operator==(const DailyUsage&, const DailyUsage&) = default;
};

// The compact JSON of a record: {"date":"2026-03-07","sol":1.0}.
std::string daily_json(const DailyUsage& usage);
// Parses `daily.json` text: an object with "date" and "sol" (other members ignored) or a two-element array
// [date, sol]; `sol` must be a finite number not below 0.
std::optional<DailyUsage> parse_daily(std::string_view text);

}  // namespace veltrano_core::trade::config
