#pragma once
// What the trade panel and the trade executor exchange: commands in, whole trade states out.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veltrano_core::trade {

// A command from the trade panel, sent through the bounded trade-command queue.
struct TradeCmd {
    struct Refresh {
        friend bool operator==(const Refresh&, const Refresh&) = default;
    };
    struct CreateWallet {
        friend bool operator==(const CreateWallet&, const CreateWallet&) = default;
    };
    struct SetLive {
        bool on = false;
        friend bool operator==(const SetLive&, const SetLive&) = default;
    };
    struct SwapSol {
        bool buy = false;  // true: buy SOL with USDT; false: sell SOL for USDT
        double size_sol = 0.0;
        friend bool operator==(const SwapSol&, const SwapSol&) = default;
    };
    using Kind = std::variant<Refresh, CreateWallet, SetLive, SwapSol>;

    Kind kind;

    TradeCmd(Refresh c) : kind(c) {}
    TradeCmd(CreateWallet c) : kind(c) {}
    TradeCmd(SetLive c) : kind(c) {}
    TradeCmd(SwapSol c) : kind(c) {}
    friend bool operator==(const TradeCmd&, const TradeCmd&) = default;
};

// Where the hot wallet stands. Every variant carries one text.
struct WalletState {
    enum Kind { Missing, Loaded, Error };
    Kind kind = Missing;
    // Missing: the key file's path as displayed; Loaded: the address in base58; Error: the message.
    std::string text;
    friend bool operator==(const WalletState&, const WalletState&) = default;
};

// The state of one swap attempt.
struct TradeStatus {
    enum Kind { Quoting, Simulating, Confirming, Simulated, Confirmed, Rejected, Failed };
    Kind kind = Quoting;
    std::string reason;  // Rejected and Failed only

    static TradeStatus rejected(std::string why) { return {Rejected, std::move(why)}; }
    static TradeStatus failed(std::string why) { return {Failed, std::move(why)}; }

    bool is_final() const { return kind == Simulated || kind == Confirmed || kind == Rejected || kind == Failed; }
    // The log form: the variant name, with the reason as an escaped quoted string for Rejected and Failed.
    std::string debug() const;
    friend bool operator==(const TradeStatus&, const TradeStatus&) = default;
};

// One swap attempt.
struct TradeRecord {
    std::uint64_t id = 0;  // 1, 2, 3, ... per run
    std::string time;      // local "%H:%M:%S" when the command was taken
    bool buy = false;
    double size_sol = 0.0;
    bool live = false;
    std::optional<double> quote_price;  // USDT per SOL from the Jupiter quote
    std::optional<double> fill_price;   // USDT per SOL from the settled transaction (live only)
    std::optional<double> fee_sol;      // network fee from the settled transaction (live only)
    std::optional<std::string> signature;  // once sent (live only)
    TradeStatus status;
    friend bool operator==(const TradeRecord&, const TradeRecord&) = default;
};

// Everything the window shows of trading, replaced whole after every change. The default value is what the window
// shows before the executor has published.
struct TradeState {
    WalletState wallet;
    std::optional<double> wallet_sol;
    std::optional<double> wallet_usdt;
    std::string rpc_url;  // shown without user part or query
    std::string jupiter_label;
    std::string settings_file;
    std::vector<std::string> notices;
    std::vector<TradeRecord> records;  // newest first, at most 50
    double max_trade_sol = 0.0;
    double max_daily_sol = 0.0;
    double used_today_sol = 0.0;
    std::uint16_t max_slippage_bps = 0;
    bool live = false;
    bool busy = false;
    // Field by field; floating-point by value (NaN never equal).
    friend bool operator==(const TradeState&, const TradeState&) = default;
};

inline constexpr std::size_t max_records = 50;

}  // namespace veltrano_core::trade
