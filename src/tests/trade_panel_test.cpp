// The trade card: displays by wallet and mode, the disabled matrix, the actions' commands, the size field, the
// one-swap-per-click guard, the rows and the explorer link.

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/components/trade.hpp"
#include "src/tests/panel_harness.hpp"
#include "veltrano-core/src/trade/solana/base58.hpp"

namespace core = veltrano_core::trade;
namespace panel = veltrano::components::trade;
using veltrano::components::testing::PanelHarness;
using veltrano::components::testing::attr_of;
using veltrano::components::testing::text_of;
using Cmd = core::TradeCmd;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A real signature's text: base58 of 64 bytes.
std::string signature_text(std::uint8_t fill = 7) {
    std::vector<std::uint8_t> bytes(64, fill);
    return core::solana::base58_encode(bytes);
}

core::TradeState loaded_state() {
    core::TradeState s;
    s.wallet = {core::WalletState::Loaded, "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin"};
    s.wallet_sol = 1.23456;
    s.wallet_usdt = 12.5;
    s.max_trade_sol = 1;
    s.max_daily_sol = 5;
    s.max_slippage_bps = 50;
    s.jupiter_label = "keyless (30/min)";
    s.rpc_url = "https://api.mainnet-beta.solana.com/";
    s.settings_file = "~/.config/quintaro/trade.toml";
    return s;
}

core::TradeRecord record(std::uint64_t id) {
    core::TradeRecord r;
    r.id = id;
    r.time = "14:05:09";
    r.buy = true;
    r.size_sol = 0.1;
    return r;
}

bool disabled(PanelHarness& ph, const char* selector) { return ph.h.page().attr(selector, "disabled").has_value(); }

constexpr const char* sell = "div.trade-controls button.sell";
constexpr const char* buy = "div.trade-controls button.buy";
constexpr const char* enable = "div.trade-controls button.ghost";
constexpr const char* confirm = "div.trade-controls button.danger";
constexpr const char* cancel = enable;  // while the confirmation shows, its only ghost button
// How long the confirmation must have been on screen before "Confirm live" takes a click.
constexpr auto confirm_pause = std::chrono::milliseconds(500);

TEST(TradePanel, WalletRowsAndTheDisabledMatrix) {
    const struct {
        core::WalletState wallet;
        bool busy;
        const char* wallet_row;
        bool swaps_disabled;
        bool enable_disabled;
        bool working;
    } cases[] = {
        {{core::WalletState::Missing, ""}, false,
         "<div class=\"wallet-row\"><span class=\"muted\">No hot wallet at </span><button class=\"btn\">Create hot "
         "wallet</button><span class=\"muted small\">Fund it only with what you can afford to lose.</span></div>",
         true, true, false},
        {{core::WalletState::Missing, "~/.config/quintaro/hot-wallet.json"}, true, nullptr, true, true, true},
        {{core::WalletState::Loaded, "ADDR"}, false,
         "<div class=\"wallet-row\"><span class=\"muted\">Wallet</span><code class=\"pubkey\" title=\"ADDR\">ADDR"
         "</code><span class=\"num\">1.2346 SOL</span><span class=\"num\">12.50 USDT</span><button class=\"btn "
         "ghost\">Refresh</button></div>",
         false, false, false},
        {{core::WalletState::Loaded, "ADDR"}, true, nullptr, true, false, true},
        {{core::WalletState::Error, "could not read key: <bad> " + std::string(10'000, 'k')}, false, nullptr, true,
         true, false},
        {{core::WalletState::Error, "e"}, true, "<div class=\"wallet-row\"><span class=\"error\">e</span></div>", true,
         true, true},
    };
    for (const auto& c : cases) {
        PanelHarness ph;
        auto s = loaded_state();
        s.wallet = c.wallet;
        s.busy = c.busy;
        ph.mount(panel::TradePanel, panel::TradePanelProps{s});
        auto& page = ph.h.page();
        if (c.wallet_row) {
            EXPECT_EQ(page.outer_html("div.wallet-row"), c.wallet_row);
        }
        if (c.wallet.kind == core::WalletState::Error) {
            EXPECT_EQ(page.text("div.wallet-row span.error"), c.wallet.text);
        }
        EXPECT_EQ(disabled(ph, sell), c.swaps_disabled);
        EXPECT_EQ(disabled(ph, buy), c.swaps_disabled);
        EXPECT_EQ(disabled(ph, enable), c.enable_disabled);
        EXPECT_EQ(page.count("div.trade-controls > span.muted"), c.working ? 1u : 0u);
        if (c.working) {
            EXPECT_EQ(page.text("div.trade-controls > span.muted"), "working\u2026");
        }
        EXPECT_FALSE(disabled(ph, "div.trade-controls input"));
        if (c.wallet.kind == core::WalletState::Loaded) {
            EXPECT_FALSE(disabled(ph, "div.wallet-row button"));
        }
        if (c.wallet.kind == core::WalletState::Missing) {
            EXPECT_FALSE(disabled(ph, "div.wallet-row button"));
        }
    }
}

TEST(TradePanel, HeadLimitsAccessAndControls) {
    PanelHarness ph;
    ph.mount(panel::TradePanel, panel::TradePanelProps{loaded_state()});
    auto& page = ph.h.page();
    EXPECT_EQ(page.outer_html("div.trade-head"),
              "<div class=\"trade-head\"><h3>On-chain \u00b7 Jupiter \u00b7 hot wallet</h3><span class=\"badge dry\">"
              "DRY RUN</span></div>");
    const auto paras = page.query_all("div.card.trade > p.muted.small");
    ASSERT_EQ(paras.size(), 2u);
    EXPECT_EQ(text_of(paras[0]), "Max 1 SOL per trade \u00b7 live today 0.000 / 5 SOL \u00b7 slippage \u2264 50 bps");
    EXPECT_EQ(text_of(paras[1]),
              "Jupiter keyless (30/min) \u00b7 RPC api.mainnet-beta.solana.com \u00b7 settings "
              "~/.config/quintaro/trade.toml");
    EXPECT_EQ(page.value("div.trade-controls input"), "0.1");
    EXPECT_EQ(page.outer_html("div.trade-controls", false),
              "<div class=\"trade-controls\"><label class=\"size\">Size<input min=\"0\" step=\"0.1\" type=\"number\">"
              "SOL</label><button class=\"btn sell\">Sell SOL \u2192 USDT</button><button class=\"btn "
              "buy\">Buy SOL with USDT</button><span class=\"spacer\"></span><button class=\"btn ghost\">Enable live "
              "trading\u2026</button></div>");
    EXPECT_EQ(page.count("table"), 0u) << "no records: no table, no head";
}

TEST(TradePanel, FiguresAndTextsOfOutsideValues) {
    const struct {
        double max_trade, used, max_daily;
        std::uint16_t slippage;
        std::optional<double> sol, usdt;
        const char* limits;
        const char* balances;
    } cases[] = {
        {0.25, 1.2345, 10, 100, std::nullopt, std::nullopt,
         "Max 0.25 SOL per trade \u00b7 live today 1.234 / 10 SOL \u00b7 slippage \u2264 100 bps", "\u2013 SOL|\u2013 USDT"},
        {nan, inf, -inf, 65535, nan, inf,
         "Max NaN SOL per trade \u00b7 live today inf / -inf SOL \u00b7 slippage \u2264 65535 bps", "NaN SOL|inf USDT"},
        {1e308, 0, 0.0000001, 0, 1e308, -0.004,
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        PanelHarness ph;
        auto s = loaded_state();
        s.max_trade_sol = c.max_trade;
        s.used_today_sol = c.used;
        s.max_daily_sol = c.max_daily;
        s.max_slippage_bps = c.slippage;
        s.wallet_sol = c.sol;
        s.wallet_usdt = c.usdt;
        ph.mount(panel::TradePanel, panel::TradePanelProps{s});
        const auto paras = ph.h.page().query_all("div.card.trade > p.muted.small");
        const auto nums = ph.h.page().query_all("div.wallet-row span.num");
        ASSERT_EQ(nums.size(), 2u);
        if (c.limits) {
            EXPECT_EQ(text_of(paras[0]), c.limits);
            EXPECT_EQ(text_of(nums[0]) + "|" + text_of(nums[1]), c.balances);
        } else {
            const std::string limits = text_of(paras[0]);
            EXPECT_EQ(limits.substr(0, 9), "Max 10000");
            EXPECT_NE(limits.find(" SOL per trade \u00b7 live today 0.000 / 0.0000001 SOL \u00b7 slippage \u2264 0 bps"),
                      std::string::npos);
            EXPECT_EQ(limits.size(), 4u + 309u + 72u);
            EXPECT_EQ(text_of(nums[1]), "-0.00 USDT");
        }
    }
}

TEST(RpcHost, SchemePathQueryAndCredentialsNeverShow) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://api.mainnet-beta.solana.com", "api.mainnet-beta.solana.com"},
        {"https://rpc.example:8899/path?api-key=secret", "rpc.example:8899"},
        {"rpc.example/path", "rpc.example"},
        {"rpc.example?x=1/2", "rpc.example"},
        {"host-only", "host-only"},
        {"http://user:secret@rpc.example/x", "rpc.example"},
        {"", ""},
        {"https://", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(panel::rpc_host(c.url), c.host) << c.url;
}

TEST(FmtBal, DecimalsOrDash) {
    EXPECT_EQ(panel::fmt_bal(1.23456, 4), "1.2346");
    EXPECT_EQ(panel::fmt_bal(12.5, 2), "12.50");
    EXPECT_EQ(panel::fmt_bal(std::nullopt, 4), "\u2013");
    EXPECT_EQ(panel::fmt_bal(2.5, 0), "2");
    EXPECT_EQ(panel::fmt_bal(nan, 4), "NaN");
    EXPECT_EQ(panel::fmt_bal(1e308, 2).size(), 312u);
}

TEST(TradePanel, LiveModeFlowSendsOnlyWhatEachButtonAsks) {
    PanelHarness ph;
    const auto props = ph.mount(panel::TradePanel, panel::TradePanelProps{loaded_state()});
    auto& h = ph.h;
    auto mode_texts = [&] {
        std::vector<std::string> out;
        const auto* row = h.page().query("div.trade-controls");
        bool after_spacer = false;
        for (const auto* c : row->children) {
            if (after_spacer) out.push_back(text_of(c));
            if (c->has_class("spacer")) after_spacer = true;
        }
        return out;
    };
    EXPECT_EQ(mode_texts(), std::vector<std::string>{"Enable live trading\u2026"});
    h.click(enable);
    EXPECT_TRUE(ph.trade_cmds().empty()) << "opening the confirmation sends nothing";
    EXPECT_EQ(mode_texts(), (std::vector<std::string>{"Real funds will be swapped.", "Confirm live", "Cancel"}));
    h.click("div.trade-controls button.ghost");  // Cancel
    EXPECT_TRUE(ph.trade_cmds().empty());
    EXPECT_EQ(mode_texts(), std::vector<std::string>{"Enable live trading\u2026"});

    h.click(enable);
    // A wallet that stops being loaded leaves Confirm clickable.
    auto gone = loaded_state();
    gone.wallet = {core::WalletState::Error, "key file changed"};
    ph.show(props, panel::TradePanelProps{gone});
    EXPECT_FALSE(disabled(ph, "button.danger"));
    h.advance(confirm_pause);
    h.click("button.danger");
    EXPECT_EQ(ph.trade_cmds(), std::vector<Cmd>{Cmd::SetLive{true}});
    EXPECT_EQ(mode_texts(), std::vector<std::string>{"Enable live trading\u2026"}) << "until the executor says live";

    auto live = loaded_state();
    live.live = true;
    ph.show(props, panel::TradePanelProps{live});
    EXPECT_EQ(h.page().attr("div.card", "class"), "card trade live");
    EXPECT_EQ(h.page().text("span.badge"), "LIVE");
    EXPECT_EQ(h.page().attr("span.badge", "class"), "badge live");
    EXPECT_EQ(mode_texts(), std::vector<std::string>{"Back to dry run"});
    h.click("div.trade-controls button.ghost");
    EXPECT_EQ(ph.trade_cmds(), std::vector<Cmd>{Cmd::SetLive{false}});

    h.click("div.wallet-row button");  // Refresh
    EXPECT_EQ(ph.trade_cmds(), std::vector<Cmd>{Cmd::Refresh{}});
    auto missing = loaded_state();
    missing.wallet = {core::WalletState::Missing, "/k.json"};
    ph.show(props, panel::TradePanelProps{missing});
    h.click("div.wallet-row button");  // Create hot wallet
    EXPECT_EQ(ph.trade_cmds(), std::vector<Cmd>{Cmd::CreateWallet{}});
}

TEST(TradePanel, SizeFieldValidation) {
    const struct {
        const char* typed;
        std::optional<double> sent;
    } cases[] = {
        {"0.1", 0.1},     {" 0.25 ", 0.25}, {"1e-3", 0.001}, {"2.5E1", 25},  {"0", std::nullopt},
        {"-1", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
        {"1e999", std::nullopt}, {"0.1 SOL", std::nullopt}, {"\u00a00.5\u2003", 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panel::parse_size(c.typed), c.sent) << c.typed;
    }

    PanelHarness ph;
    const auto props = ph.mount(panel::TradePanel, panel::TradePanelProps{loaded_state()});
    auto& h = ph.h;
    for (const char* bad : {"0", "-1", "", "1e999"}) {
        h.input("div.trade-controls input", bad);
        h.click(buy);
        EXPECT_TRUE(ph.trade_cmds().empty()) << bad;
        EXPECT_EQ(h.page().text("div.card.trade > p.error.small"), "Enter a size in SOL, e.g. 0.1");
    }
    h.input("div.trade-controls input", "0.3");
    EXPECT_EQ(h.page().count("p.error.small"), 1u) << "typing alone does not clear the message";
    h.input("div.trade-controls input", " 0.25 ");
    h.click(sell);
    EXPECT_EQ(ph.trade_cmds(), (std::vector<Cmd>{Cmd::SwapSol{false, 0.25}}));
    EXPECT_EQ(h.page().count("p.error.small"), 0u);
    EXPECT_EQ(h.page().value("div.trade-controls input"), " 0.25 ") << "never reset after a swap";

    // Remounting starts over: 0.1, no confirmation, no message.
    h.input("div.trade-controls input", "x");
    h.click(buy);
    h.click(enable);
    ph.show(props, std::nullopt);
    ph.show(props, panel::TradePanelProps{loaded_state()});
    EXPECT_EQ(h.page().value("div.trade-controls input"), "0.1");
    EXPECT_EQ(h.page().count("p.error.small"), 0u);
    EXPECT_EQ(h.page().count("button.danger"), 0u);
}

TEST(TradePanel, OneSwapPerClickUntilTheStateShowsIt) {
    PanelHarness ph;
    auto s = loaded_state();
    s.records = {record(4)};
    const auto props = ph.mount(panel::TradePanel, panel::TradePanelProps{s});
    auto& h = ph.h;
    // Quick clicks all reach the program before the page shows the buttons disabled: the handlers refuse too.
    h.page().click(buy);
    h.page().click(buy, 2);
    h.page().click(sell);
    h.settle();
    EXPECT_EQ(ph.trade_cmds(), (std::vector<Cmd>{Cmd::SwapSol{true, 0.1}})) << "three quick clicks send one swap";
    EXPECT_TRUE(disabled(ph, buy));
    EXPECT_TRUE(disabled(ph, sell));

    // A state that does not show the swap (a balance refresh) keeps them disabled.
    s.wallet_sol = 2;
    ph.show(props, panel::TradePanelProps{s});
    EXPECT_TRUE(disabled(ph, buy));

    // The newest record is the swap: enabled again (the executor's busy state was never seen by the poll).
    s.records.insert(s.records.begin(), record(5));
    ph.show(props, panel::TradePanelProps{s});
    EXPECT_FALSE(disabled(ph, buy));
    h.click(sell);
    EXPECT_EQ(ph.trade_cmds(), (std::vector<Cmd>{Cmd::SwapSol{false, 0.1}}));
    s.busy = true;
    ph.show(props, panel::TradePanelProps{s});
    EXPECT_TRUE(disabled(ph, buy)) << "busy";
    s.busy = false;
    s.records.insert(s.records.begin(), record(6));
    ph.show(props, panel::TradePanelProps{s});
    EXPECT_FALSE(disabled(ph, buy));

    // Drawn anew (another asset or tab in between), the panel still waits for a swap it sent before.
    h.click(buy);
    ph.show(props, std::nullopt);
    ph.show(props, panel::TradePanelProps{s});
    EXPECT_TRUE(disabled(ph, buy)) << "the panel forgot the swap in flight";
    h.click(sell);
    EXPECT_EQ(ph.trade_cmds(), (std::vector<Cmd>{Cmd::SwapSol{true, 0.1}}));
    s.records.insert(s.records.begin(), record(7));
    ph.show(props, panel::TradePanelProps{s});
    EXPECT_FALSE(disabled(ph, buy));

    // A swap the queue dropped leaves nothing to wait for.
    base::log::Capture log;
    ph.fill_trade_queue();
    h.click(buy);
    EXPECT_FALSE(disabled(ph, buy));
    EXPECT_TRUE(log.contains(base::log::Level::warn, panel::log_target, "trade command dropped: no available capacity"));
}

TEST(TradePanel, TurningLiveOnTakesADeliberateClickOfItsOwn) {
    using namespace std::chrono_literals;
    PanelHarness ph;
    ph.mount(panel::TradePanel, panel::TradePanelProps{loaded_state()});
    auto& h = ph.h;
    auto confirmation_open = [&] { return h.page().count(confirm) == 1; };

    // A double click on "Enable live trading…": the confirmation is drawn before the second click, which lands on
    // "Confirm live".
    h.click(enable);
    h.click(confirm, 2);
    EXPECT_TRUE(ph.trade_cmds().empty()) << "the second click of a double click";
    EXPECT_TRUE(confirmation_open());
    // Single clicks too soon after it appeared, and later double clicks, do nothing either.
    h.advance(confirm_pause - 1ms);
    h.click(confirm);
    h.advance(1ms);
    h.click(confirm, 2);
    h.click(confirm, 3);
    EXPECT_TRUE(ph.trade_cmds().empty());
    EXPECT_TRUE(confirmation_open());
    h.click(confirm);
    EXPECT_EQ(ph.trade_cmds(), std::vector<Cmd>{Cmd::SetLive{true}});
    EXPECT_FALSE(confirmation_open());

    // The time counts from each appearance, and from when it was drawn: a window busy for a second after the
    // click on "Enable live trading…" draws the confirmation late.
    h.click(enable);
    h.advance(2s);
    h.click(cancel);
    h.page().click(enable);
    h.loop().stall(1s);
    h.settle();
    h.advance(confirm_pause - 1ms);
    h.click(confirm);
    EXPECT_TRUE(ph.trade_cmds().empty());
    // A click no pointer made (the keyboard) counts once the pause is over.
    h.advance(1ms);
    h.click(confirm, 0);
    EXPECT_EQ(ph.trade_cmds(), std::vector<Cmd>{Cmd::SetLive{true}});
}

TEST(TradePanel, FullOrClosedQueueWarnsAndTheConfirmationStillCloses) {
    PanelHarness ph;
    ph.mount(panel::TradePanel, panel::TradePanelProps{loaded_state()});
    base::log::Capture log;
    ph.fill_trade_queue();
    ph.h.click("div.wallet-row button");
    EXPECT_TRUE(log.contains(base::log::Level::warn, panel::log_target, "trade command dropped: no available capacity"));
    ph.trade.second.close();
    ph.h.click(enable);
    ph.h.advance(confirm_pause);
    ph.h.click("button.danger");
    EXPECT_EQ(ph.h.page().count("button.danger"), 0u);
    EXPECT_TRUE(log.contains(base::log::Level::warn, panel::log_target, "trade command dropped: channel closed"));
}

TEST(TradePanel, NoticesAndRecordsInOrder) {
    PanelHarness ph;
    auto s = loaded_state();
    s.notices = {"first <b>", "second", std::string(10'000, 'n')};
    s.records = {record(3), record(2), record(1)};
    const auto props = ph.mount(panel::TradePanel, panel::TradePanelProps{s});
    auto& page = ph.h.page();
    const auto notices = page.query_all("div.card.trade > p.error.small");
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(text_of(notices[0]), "first <b>");
    EXPECT_EQ(text_of(notices[2]), std::string(10'000, 'n'));
    EXPECT_EQ(page.outer_html("table.trades thead"),
              "<thead><tr><th>Time</th><th>Side</th><th class=\"num\">Size</th><th>Mode</th><th class=\"num\">Quoted"
              "</th><th class=\"num\">Fill</th><th class=\"num\">Slip bps</th><th class=\"num\">Fee SOL</th><th>Status"
              "</th><th>Tx</th></tr></thead>");
    const auto rows = page.query_all("table.trades tbody tr");
    ASSERT_EQ(rows.size(), 3u);
    const auto kept = std::vector<std::uint32_t>{rows[0]->id, rows[1]->id, rows[2]->id};
    s.records.insert(s.records.begin(), record(4));
    ph.show(props, panel::TradePanelProps{s});
    const auto after = page.query_all("table.trades tbody tr");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ((std::vector<std::uint32_t>{after[1]->id, after[2]->id, after[3]->id}), kept) << "rows keyed by id";
}

TEST(TradeRow, Cells) {
    const struct {
        bool buy;
        double size;
        std::optional<double> quote, fill, fee;
        core::TradeStatus status;
        std::vector<std::string> cells;  // Side, Size, Quoted, Fill, Slip, Fee, Status
        const char* status_class;
    } cases[] = {
        {true, 0.1, 150, 150.3, 0.000005, {core::TradeStatus::Confirmed, ""},
         {"Buy SOL", "0.1", "150.000", "150.300", "+20.0", "0.000005", "confirmed"}, "status ok"},
        {false, 2, 150, 150.3, std::nullopt, {core::TradeStatus::Simulated, ""},
         {"Sell SOL", "2", "150.000", "150.300", "-20.0", "\u2013", "would succeed"}, "status ok"},
        {true, 1, 150.1234, 150.1234, std::nullopt, {core::TradeStatus::Quoting, ""},
         {"Buy SOL", "1", "150.123", "150.123", "+0.0", "\u2013", "quoting\u2026"}, "status pending"},
        {false, 0.0000001, 9.99999, 9.99999, std::nullopt, {core::TradeStatus::Simulating, ""},
         {"Sell SOL", "0.0000001", "9.99999", "9.99999", "+0.0", "\u2013", "simulating\u2026"}, "status pending"},
        {true, 10, 10, std::nullopt, std::nullopt, {core::TradeStatus::Confirming, ""},
         {"Buy SOL", "10", "10.0000", "\u2013", "\u2013", "\u2013", "confirming\u2026"}, "status pending"},
        {true, 1, 0.012345, std::nullopt, std::nullopt, core::TradeStatus::rejected("over the daily limit <5 SOL>"),
         {"Buy SOL", "1", "0.0123450", "\u2013", "\u2013", "\u2013", "rejected: over the daily limit <5 SOL>"},
         "status warn"},
        {false, 1, 0.000000001, 0, std::nullopt, core::TradeStatus::failed("simulation: " + std::string(10'000, 'f')),
         {"Sell SOL", "1", "0.0000000010", "0.00", "+10000.0", "\u2013", "failed: simulation: " + std::string(10'000, 'f')},
         "status error"},
        {true, nan, 0, 5, nan, core::TradeStatus::failed("x"),
         {"Buy SOL", "NaN", "0.00", "5.00000", "+inf", "NaN", "failed: x"}, "status error"},
        {true, 1e308, inf, nan, 1e308, core::TradeStatus::failed("x"),
         {"Buy SOL", "", "inf", "NaN", "NaN", "", "failed: x"}, "status error"},
    };
    for (const auto& c : cases) {
        PanelHarness ph;
        auto r = record(1);
        r.buy = c.buy;
        r.size_sol = c.size;
        r.quote_price = c.quote;
        r.fill_price = c.fill;
        r.fee_sol = c.fee;
        r.status = c.status;
        r.live = !c.buy;
        ph.mount(panel::TradeRow, panel::TradeRowProps{r});
        const auto cells = ph.h.page().query_all("tr > td");
        ASSERT_EQ(cells.size(), 10u);
        EXPECT_EQ(text_of(cells[0]), "14:05:09");
        EXPECT_EQ(*cells[0]->attr("class"), "muted");
        EXPECT_EQ(text_of(cells[3]), c.buy ? "dry" : "live");
        const std::vector<std::string> got = {text_of(cells[1]), text_of(cells[2]), text_of(cells[4]),
                                              text_of(cells[5]), text_of(cells[6]), text_of(cells[7]),
                                              text_of(cells[8])};
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!c.cells[i].empty()) {
                EXPECT_EQ(got[i], c.cells[i]) << i;
            }
        }
        EXPECT_EQ(*cells[8]->attr("class"), c.status_class);
        EXPECT_EQ(*cells[8]->attr("title"), c.cells[6]);
        EXPECT_TRUE(cells[9]->children.empty()) << "no signature: an empty cell";
    }
}

TEST(TradeRow, SignatureLinkShortFormAndExplorer) {
    const std::string real = signature_text();
    ASSERT_GT(real.size(), 80u);
    const struct {
        std::string signature;
        std::string shown;
        bool opens;
    } cases[] = {
        {real, real.substr(0, 4) + "\u2026" + real.substr(real.size() - 4), true},
        {"123456789012", "123456789012", false},
        {"1234567890123", "1234\u20260123", false},
        {real.substr(1), "", false},                     // base58, but not 64 bytes
        {real.substr(0, 40) + "0" + real.substr(41), "", false},  // "0" is not base58
        {"javascript:alert(1)//" + real, "", false},
        {real + "/../../evil", "", false},
    };
    for (const auto& c : cases) {
        PanelHarness ph;
        auto r = record(1);
        r.signature = c.signature;
        ph.mount(panel::TradeRow, panel::TradeRowProps{r});
        auto& page = ph.h.page();
        EXPECT_EQ(page.attr("td a", "href"), "#");
        EXPECT_FALSE(page.attr("td a", "target")) << "no target attribute";
        EXPECT_EQ(page.attr("td a", "title"), c.signature);
        if (!c.shown.empty()) {
            EXPECT_EQ(page.text("td a"), c.shown);
        }
        ASSERT_TRUE(page.query("td a")->listeners.count("click"));
        EXPECT_EQ(page.query("td a")->listeners.at("click") & webui::kPreventDefault, webui::kPreventDefault);
        ph.h.click("td a");
        if (c.opens) {
            EXPECT_EQ(ph.h.opened_urls(), std::vector<std::string>{"https://solscan.io/tx/" + c.signature});
        } else {
            EXPECT_TRUE(ph.h.opened_urls().empty()) << c.signature;
        }
    }
}

}  // namespace
