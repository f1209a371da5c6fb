/*
 * Renders the on-chain trade card from the trade state. TradePanel sends every command through
 * `send_trade`; when a swap command is accepted, it stores the id of the newest record at that
 * moment in the shared `SwapInFlight` marker. `swaps_blocked` combines a loaded wallet, the
 * executor's busy flag and that marker, so the disabled buttons and the click handlers refuse by
 * the same rule. Live trading takes two steps: Enable shows a confirmation, and Confirm counts
 * only when `deliberate_confirm` accepts the click. Records render as TradeRows keyed by id, each
 * with its status, slippage and explorer link.
 */
#include "src/components/trade.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/queue.hpp"
#include "base/numbers.hpp"
#include "base/utf8.hpp"
#include "src/components/components.hpp"
#include "veltrano-core/src/trade/solana/base58.hpp"
#include "webui/hooks.hpp"
#include "webui/runtime.hpp"

namespace veltrano::components::trade {

namespace core = veltrano_core::trade;
using TradeSender = base::async::QueueSender<core::TradeCmd>;

namespace {

// `word` becomes the status cell's class suffix, as in "status pending".
struct StatusText {
    std::string text;
    const char* word;
};

// The three in-progress states share "pending". A kind outside the listed cases falls through to
// the return after the switch and reads as failed.
StatusText status_text(const core::TradeStatus& s) {
    switch (s.kind) {
        case core::TradeStatus::Quoting: return {"quoting\u2026", "pending"};
        case core::TradeStatus::Simulating: return {"simulating\u2026", "pending"};
        case core::TradeStatus::Confirming: return {"confirming\u2026", "pending"};
        case core::TradeStatus::Simulated: return {"would succeed", "ok"};
        case core::TradeStatus::Confirmed: return {"confirmed", "ok"};
        case core::TradeStatus::Rejected: return {concat({"rejected: ", s.reason}), "warn"};
        case core::TradeStatus::Failed: return {concat({"failed: ", s.reason}), "error"};
    }
    return {concat({"failed: ", s.reason}), "error"};
}

// Positive when the fill was worse than the quote, whichever the side.
std::string slippage_text(const core::TradeRecord& r) {
    // Without both a quoted and a filled price, the cell shows a dash.
    if (!r.quote_price || !r.fill_price) return std::string(dash);
    const double q = *r.quote_price;
    const double f = *r.fill_price;
    // A buy quoted at 100 and filled at 100.5 gives 0.5 / 100 × 10000 = +50 bps. A sell quoted at
    // 100 and filled at 99.5 also gives +50.
    const double bps = (r.buy ? f - q : q - f) / q * 10000;
    return base::format_fixed(bps, 1, true);
}

// Takes the first record as the newest, so records are expected newest first.
std::optional<std::uint64_t> newest_record(const core::TradeState& s) {
    if (s.records.empty()) return std::nullopt;
    return s.records.front().id;
}

// What Sell and Buy go by, copied from the trade state into every render's handlers.
struct SwapGate {
    bool loaded = false;
    bool busy = false;
    std::optional<std::uint64_t> newest;  // the newest record's id
};

SwapGate swap_gate(const core::TradeState& s) {
    return {s.wallet.kind == core::WalletState::Loaded, s.busy, newest_record(s)};
}

// Sell and Buy are refused without a loaded wallet, while the executor is busy, and from a click until a trade state
// shows its swap (busy, or a newer record). The page draws the buttons disabled by this rule and their handlers
// refuse by it too: quick clicks reach the program before the page has drawn anything, and each one would be a swap
// with real money.
bool swaps_blocked(const SwapGate& gate, const SentSwap& sent) {
    // The marker holds the newest id at the moment of sending. For example, if it holds 7, swaps
    // stay blocked while the executor is idle and the newest record is still 7. They unblock once
    // record 8 appears. With no records yet, the marker holds an empty id and clears when the
    // first record arrives.
    const bool awaiting_swap = sent && !gate.busy && *sent == gate.newest;
    return !gate.loaded || gate.busy || awaiting_swap;
}

// "Confirm live" appears where "Enable live trading…" was clicked, within milliseconds: the second click of a double
// click would land on it. Turning live trading on takes a click of its own, made once the confirmation has been on
// screen this long. The page measures it (the button asks for its paint time): a page that was busy draws the
// confirmation late and hands over clicks made before anyone could see it, which no time taken here would reveal.
constexpr auto confirm_pause = std::chrono::milliseconds(500);

bool deliberate_confirm(const webui::Event& click) {
    // `detail` is the click count, so the second click of a double click reports 2.
    if (click.detail >= 2) return false;  // part of a double click
    // If the page reported no paint time, the click is refused.
    return click.painted_for && *click.painted_for >= confirm_pause;
}

// A missing wallet offers creation, a loaded one shows its key, its two balances and Refresh, and
// an error shows its text alone.
webui::Node wallet_row(const core::TradeState& s, const webui::Handler& on_create_wallet,
                       const webui::Handler& on_refresh) {
    webui::El row = webui::el("div");
    row.cls("wallet-row");
    switch (s.wallet.kind) {
        case core::WalletState::Missing:
            row.add(webui::el("span").cls("muted").text(concat({"No hot wallet at ", s.wallet.text})))
                .add(webui::el("button").cls("btn").on_click([on_create_wallet] { on_create_wallet(); })
                         .text("Create hot wallet"))
                .add(webui::el("span").cls("muted small").text("Fund it only with what you can afford to lose."));
            break;
        case core::WalletState::Loaded:
            row.add(webui::el("span").cls("muted").text("Wallet"))
                .add(webui::el("code").cls("pubkey").title(s.wallet.text).text(s.wallet.text))
                .add(webui::el("span").cls("num").text(concat({fmt_bal(s.wallet_sol, 4), " SOL"})))
                .add(webui::el("span").cls("num").text(concat({fmt_bal(s.wallet_usdt, 2), " USDT"})))
                .add(webui::el("button").cls("btn ghost").on_click([on_refresh] { on_refresh(); }).text("Refresh"));
            break;
        case core::WalletState::Error: row.add(webui::el("span").cls("error").text(s.wallet.text)); break;
    }
    return row;
}

webui::Node head_cell(const char* label, bool num) {
    webui::El th = webui::el("th");
    if (num) th.cls("num");
    return std::move(th).text(label);
}

webui::Node trade_table(const std::vector<core::TradeRecord>& records) {
    std::vector<webui::Node> rows;
    rows.reserve(records.size());
    // Keying by record id keeps each TradeRow's identity when new records arrive at the front.
    for (const auto& r : records) rows.push_back(webui::component(TradeRow, TradeRowProps{r}).key(base::format_uint(r.id)));
    return webui::el("table").cls("trades")
        .add(webui::el("thead").add(webui::el("tr")
                                        .add(head_cell("Time", false))
                                        .add(head_cell("Side", false))
                                        .add(head_cell("Size", true))
                                        .add(head_cell("Mode", false))
                                        .add(head_cell("Quoted", true))
                                        .add(head_cell("Fill", true))
                                        .add(head_cell("Slip bps", true))
                                        .add(head_cell("Fee SOL", true))
                                        .add(head_cell("Status", false))
                                        .add(head_cell("Tx", false))))
        .add(webui::el("tbody").add(std::move(rows)));
}

}  // namespace

// The number of decimals is capped at 64 before the cast to int. For example, 4 decimals prints
// the balance with four digits after the point.
std::string fmt_bal(std::optional<double> value, std::size_t decimals) {
    if (!value) return std::string(dash);
    return base::format_fixed(*value, static_cast<int>(std::min<std::size_t>(decimals, 64)));
}

std::string rpc_host(std::string_view url) {
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
    url = url.substr(0, url.find_first_of("/?"));
    // Credentials in the authority are never shown, even if the address handed over still carries them.
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    return std::string(url);
}

// Signatures of 12 characters or fewer are shown whole. Longer ones keep their first and last four
// characters around an ellipsis.
std::string short_signature(std::string_view signature) {
    if (signature.size() <= 12) return std::string(signature);
    return concat({signature.substr(0, 4), "\u2026", signature.substr(signature.size() - 4)});
}

void open_tx_page(const std::string& signature) {
    // Only a string that decodes from base58 to exactly 64 bytes opens the explorer; anything else
    // does nothing.
    if (!veltrano_core::trade::solana::base58_decode_exact<64>(signature)) return;
    webui::open_url(concat({explorer_tx_base, signature}));
}

// The text is trimmed and parsed, and NaN, infinities, zero and negatives are rejected. The check
// `!(*value > 0)` also catches NaN. For example, " 0.25 " gives 0.25, while "0" or "abc" give
// nothing.
std::optional<double> parse_size(std::string_view text) {
    const auto value = base::parse_double(base::utf8::trim(text));
    if (!value || !std::isfinite(*value) || !(*value > 0)) return std::nullopt;
    return value;
}

webui::Node TradeRow(const TradeRowProps& p) {
    const core::TradeRecord& r = p.record;
    const StatusText status = status_text(r.status);
    webui::El tx = webui::el("td");
    if (r.signature) {
        // The page itself never follows "#": the click opens the explorer in the browser instead.
        tx.add(webui::el("a").attr("href", "#").title(*r.signature)
                   .on_click([signature = *r.signature] { open_tx_page(signature); }, webui::kPreventDefault)
                   .text(short_signature(*r.signature)));
    }
    // The cell order must stay the same as the trade_table header's ten columns.
    return webui::el("tr")
        .add(webui::el("td").cls("muted").text(r.time))
        .add(webui::el("td").text(r.buy ? "Buy SOL" : "Sell SOL"))
        .add(webui::el("td").cls("num").text(base::format_shortest(r.size_sol)))
        .add(webui::el("td").text(r.live ? "live" : "dry"))
        .add(webui::el("td").cls("num").text(fmt_price(r.quote_price)))
        .add(webui::el("td").cls("num").text(fmt_price(r.fill_price)))
        .add(webui::el("td").cls("num").text(slippage_text(r)))
        .add(webui::el("td").cls("num").text(r.fee_sol ? base::format_fixed(*r.fee_sol, 6) : std::string(dash)))
        .add(webui::el("td").cls(concat({"status ", status.word})).title(status.text).text(status.text))
        .add(std::move(tx));
}

webui::Node TradePanel(const TradePanelProps& p) {
    const core::TradeState& s = p.state;
    const auto commands = webui::use_context<TradeSender>();
    // Set by a swap that left for the executor (a dropped command leaves nothing to wait for).
    const auto swap_sent = webui::use_context<SwapInFlight>().sent;
    const SwapGate gate = swap_gate(s);
    // The marker is set only when the queue accepted the command and it is a swap. It records
    // `gate.newest` as captured in the render that built this callback.
    const auto send_trade = webui::use_callback<core::TradeCmd>([commands, swap_sent, gate](core::TradeCmd cmd) {
        const bool swap = std::holds_alternative<core::TradeCmd::SwapSol>(cmd.kind);
        if (send_now(commands, std::move(cmd), log_target, "trade command dropped") && swap) swap_sent.set(gate.newest);
    });
    // The size field starts at "0.1", and its text is parsed only when Sell or Buy is clicked.
    const auto size_text = webui::use_signal(std::string("0.1"));
    const auto confirming = webui::use_signal(false);
    const auto size_error = webui::use_signal(std::optional<std::string>());

    const bool loaded = gate.loaded;
    const bool swaps_disabled = swaps_blocked(gate, swap_sent.get());
    // The confirmation is drawn only while live trading is off. If the state turns live, the mode
    // buttons switch to "Back to dry run" whatever `confirming` holds.
    const bool confirmation = !s.live && confirming.get();

    // An unparsable size shows `size_hint` and sends nothing. A valid size clears any earlier
    // error before sending the swap.
    auto request_swap = [send_trade, size_text, size_error, swap_sent, gate](bool buy) {
        if (swaps_blocked(gate, swap_sent.peek())) return;
        const auto size = parse_size(size_text.peek());
        if (!size) {
            size_error.set(std::string(size_hint));
            return;
        }
        if (size_error.peek()) size_error.set(std::nullopt);
        send_trade(core::TradeCmd::SwapSol{buy, *size});
    };
    const webui::Handler on_create_wallet([send_trade] { send_trade(core::TradeCmd::CreateWallet{}); });
    const webui::Handler on_refresh([send_trade] { send_trade(core::TradeCmd::Refresh{}); });
    auto on_size_input = [size_text](std::string value) { size_text.set(std::move(value)); };
    auto on_sell = [request_swap] { request_swap(false); };
    auto on_buy = [request_swap] { request_swap(true); };
    auto on_enable_live = [confirming] { confirming.set(true); };
    // This handler is registered with `kReportPainted`, so its click event carries the paint time
    // that `deliberate_confirm` checks. Cancel, or a successful confirm, hides the confirmation
    // again.
    auto on_confirm_live = [confirming, send_trade](const webui::Event& click) {
        if (!deliberate_confirm(click)) return;
        confirming.set(false);
        send_trade(core::TradeCmd::SetLive{true});
    };
    auto on_cancel_live = [confirming] { confirming.set(false); };
    auto on_back_to_dry_run = [send_trade] { send_trade(core::TradeCmd::SetLive{false}); };

    std::vector<webui::Node> mode;
    // There are three mode states: live shows a way back to dry run; a pending confirmation shows
    // the warning, Confirm and Cancel; otherwise Enable is shown, disabled until a wallet is
    // loaded.
    if (s.live) {
        mode.push_back(webui::el("button").cls("btn ghost").on_click(on_back_to_dry_run).text("Back to dry run"));
    } else if (confirmation) {
        mode.push_back(webui::el("span").cls("error").text("Real funds will be swapped."));
        mode.push_back(webui::el("button").cls("btn danger").on_click(on_confirm_live, webui::kReportPainted)
                           .text("Confirm live"));
        mode.push_back(webui::el("button").cls("btn ghost").on_click(on_cancel_live).text("Cancel"));
    } else {
        mode.push_back(webui::el("button").cls("btn ghost").flag("disabled", !loaded).on_click(on_enable_live)
                           .text("Enable live trading\u2026"));
    }

    webui::El card = webui::el("div");
    card.cls(s.live ? "card trade live" : "card trade")
        .add(webui::el("div").cls("trade-head")
                 .add(webui::el("h3").text("On-chain \u00b7 Jupiter \u00b7 hot wallet"))
                 .add(s.live ? webui::el("span").cls("badge live").text("LIVE")
                             : webui::el("span").cls("badge dry").text("DRY RUN")))
        .add(wallet_row(s, on_create_wallet, on_refresh))
        .add(webui::el("p").cls("muted small")
                 .text(concat({"Max ", base::format_shortest(s.max_trade_sol), " SOL per trade \u00b7 live today ",
                            base::format_fixed(s.used_today_sol, 3), " / ", base::format_shortest(s.max_daily_sol),
                            " SOL \u00b7 slippage \u2264 ", base::format_uint(s.max_slippage_bps), " bps"})))
        .add(webui::el("p").cls("muted small")
                 .text(concat({"Jupiter ", s.jupiter_label, " \u00b7 RPC ", rpc_host(s.rpc_url), " \u00b7 settings ",
                            s.settings_file})))
        .add(webui::el("div").cls("trade-controls")
                 .add(webui::el("label").cls("size")
                          .text("Size")
                          .add(webui::el("input").attr("type", "number").attr("step", "0.1").attr("min", "0")
                                   .attr("value", size_text.get())
                                   .on_input(on_size_input))
                          .text("SOL"))
                 .add(webui::el("button").cls("btn sell").flag("disabled", swaps_disabled)
                          .on_click(on_sell).text("Sell SOL \u2192 USDT"))
                 .add(webui::el("button").cls("btn buy").flag("disabled", swaps_disabled)
                          .on_click(on_buy).text("Buy SOL with USDT"))
                 .add(s.busy ? webui::Node(webui::el("span").cls("muted").text("working\u2026")) : webui::empty())
                 .add(webui::el("span").cls("spacer"))
                 .add(std::move(mode)));
    // The size error, the executor's notices and the trade table follow the controls in that
    // order; the table is added only when there is at least one record.
    if (const auto& message = size_error.get()) card.add(webui::el("p").cls("error small").text(*message));
    for (const auto& notice : s.notices) card.add(webui::el("p").cls("error small").text(notice));
    if (!s.records.empty()) card.add(trade_table(s.records));
    return card;
}

}  // namespace veltrano::components::trade
