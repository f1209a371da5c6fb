// The program's window as it starts: the real start-up with a temporary HOME, in a real GtkWindow + WebKitWebView
// under a private Xvfb. The five exchanges, their REST lists (the scanner fixtures), Jupiter and the Solana RPC are
// loopback fakes; every other host the program talks to is sent to a closed loopback port, so nothing leaves the
// machine. One window serves every test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtk/gtk.h>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/https_server.hpp"
#include "base/testing/temp_home.hpp"
#include "base/testing/test_ca.hpp"
#include "desktop-kit/src/app.hpp"
#include "src/app.hpp"
#include "src/kit/http.hpp"
#include "src/window.hpp"
#include "tests/peers/fake_venue.hpp"
#include "tests/peers/loopback_world.hpp"
#include "tests/peers/trade_peers.hpp"
#include "veltrano-core/src/trade/solana/keypair.hpp"
#include "veltrano-core/src/trade/solana/transaction.hpp"
#include "veltrano-core/src/watchlist.hpp"
#include "veltrano-core/tests/scanner/scan_peers.hpp"
#include "veltrano/version.hpp"
#include "webui/gtk/host.hpp"
#include "webui/gtk/testing/real_window_gtest.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veltrano::test_peers::FakeJupiter;
using veltrano::test_peers::FakeSolana;
using veltrano::test_peers::LoopbackWorld;
using veltrano::test_peers::VenueStyle;
namespace solana = veltrano_core::trade::solana;
using webui::gtk::testing::js;
using webui::gtk::testing::js_json;
using webui::gtk::testing::RealWindow;
using webui::gtk::testing::rt;
using webui::gtk::testing::settle_until;

// The scanner fixtures were written for one instant. Their Unix times (seconds or milliseconds) move by the distance
// from it to now, so that the fixture day is today and every listing is as old as it was then.
constexpr std::int64_t fixture_now = 1'800'000'000;

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string shifted(const std::string& text, std::int64_t shift_seconds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || (i > 0 && is_word(text[i - 1]))) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        const std::string run = text.substr(i, end - i);
        const bool whole = end == text.size() || !is_word(text[end]);
        const bool era = run.starts_with("17") || run.starts_with("18");
        if (whole && era && (run.size() == 10 || run.size() == 13)) {
            const std::int64_t by = run.size() == 13 ? shift_seconds * 1000 : shift_seconds;
            out += std::to_string(std::stoll(run) + by);
        } else {
            out += run;
        }
        i = end;
    }
    return out;
}

// The exchanges' REST answers the scanner asks for: the ten lists and MEXC's daily candles, from the fixtures.
class ScannerRest {
public:
    ScannerRest() {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        shift_ = now - fixture_now;
        for (const auto& route : veltrano_core::scanner::testing::source_routes())
            lists_[route.path] = shifted(veltrano_core::scanner::testing::fixture(route.fixture), shift_);
    }

    base::testing::Reply operator()(const base::testing::ReceivedRequest& request) const {
        if (request.path == "/api/v3/klines") {
            std::string symbol;
            if (const auto at = request.query.find("symbol="); at != std::string::npos)
                symbol = request.query.substr(at + 7, request.query.find('&', at) - (at + 7));
            const bool plain = !symbol.empty() && std::all_of(symbol.begin(), symbol.end(), [](char c) {
                return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
            });
            const std::string candles =
                plain ? veltrano_core::scanner::testing::fixture("mexc_klines_" + symbol + ".json") : std::string();
            if (candles.empty()) return {.status = 400, .body = R"({"code":-1121,"msg":"Invalid symbol."})"};
            return {.status = 200, .body = shifted(candles, shift_)};
        }
        if (const auto found = lists_.find(request.path); found != lists_.end())
            return {.status = 200, .body = found->second};
        return {.status = 404, .body = R"({"message":"not found"})"};
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out{"/api/v3/klines"};
        for (const auto& [path, body] : lists_) out.push_back(path);
        return out;
    }

private:
    std::int64_t shift_ = 0;
    std::map<std::string, std::string> lists_;
};

// An unsigned swap transaction for the wallet as Jupiter hands it out: the wallet pays and signs alone, one
// instruction of a program the simulation does not look into.
std::string unsigned_swap(const solana::Pubkey& wallet) {
    solana::Message message;
    message.version = 0;
    message.header = {.num_required_signatures = 1, .num_readonly_signed_accounts = 0,
                      .num_readonly_unsigned_accounts = 1};
    solana::Pubkey program{};
    program.fill(7);
    message.account_keys = {wallet, program};
    message.recent_blockhash.fill(3);
    message.instructions = {{.program_id_index = 1, .accounts = {0}, .data = {1, 2, 3}}};
    const solana::Transaction unsigned_tx{{solana::Signature{}}, std::move(message)};
    return base::base64::encode(unsigned_tx.serialize());
}

std::unique_ptr<base::testing::TempHome> g_home;
std::unique_ptr<LoopbackWorld> g_world;
std::unique_ptr<ScannerRest> g_rest_answers;
std::unique_ptr<base::testing::HttpsServer> g_rest;
std::unique_ptr<FakeJupiter> g_jupiter;
std::unique_ptr<FakeSolana> g_solana;
std::string g_wallet_address;
std::string g_title;

// Everything the window talks to, then the real start-up; the window itself is the shared real-window environment's.
// The market-data thread is never joined: the process ends with it running, as the program does.
RealWindow::Options start_the_program() {
    g_home = std::make_unique<base::testing::TempHome>();
    for (const char* name : {"DO_NOT_TRACK", "ORVANE_NO_TELEMETRY", "VELTRANO_NO_TELEMETRY"}) ::unsetenv(name);
    ::setenv("DISABLE_UPDATE_CHECK", "1", 1);

    // Every host the program talks to is routed: first to a closed port, then each fake takes its own names
    // over, so a host left without a fake fails at once and no name is ever looked up.
    g_world = std::make_unique<LoopbackWorld>(250ms);
    g_rest_answers = std::make_unique<ScannerRest>();
    const auto answer = [](const base::testing::ReceivedRequest& r) { return (*g_rest_answers)(r); };
    // Gate serves its REST lists on its websocket's host and port: the fake Gate answers both.
    g_world->venue(VenueStyle::gate).set_rest(answer);
    g_rest = std::make_unique<base::testing::HttpsServer>(std::vector<std::string>{
        "api.binance.com", "fapi.binance.com", "www.binance.com", "api.mexc.com", "api.bybit.com", "www.okx.com"});
    for (const auto& path : g_rest_answers->paths()) g_rest->handle("GET", path, answer);
    g_rest->install_seam(443);

    // A hot wallet in the settings folder; Jupiter builds its swaps for it and the RPC holds its balances.
    const auto key = solana::Keypair::generate();
    g_wallet_address = key.address();
    EXPECT_TRUE(base::files::write_atomic(g_home->settings_dir() / "hot-wallet.json", key.to_json().str(), 0600));
    g_jupiter = std::make_unique<FakeJupiter>();
    g_jupiter->swap_transaction(unsigned_swap(key.pubkey()));
    g_solana = std::make_unique<FakeSolana>(key.pubkey(), std::vector<std::string>{"api.mainnet-beta.solana.com"});

    // Broken trade settings must not keep the window from opening; the trade panel says what happened. The
    // defaults it falls back to (key file in the settings folder, the public RPC) are what the fakes serve.
    EXPECT_TRUE(base::files::write_atomic(g_home->settings_dir() / "trade.toml", "max_trade_sol = [\n"));

    desktop_kit::app::init({"veltrano", "Veltrano", veltrano::version, "quintaro", veltrano::kit::http});
    auto launch = veltrano::window::start();
    g_title = launch.options.title;
    EXPECT_EQ(launch.options.icon ? launch.options.icon->width : 0, 64) << "the built-in icon, 64 pixels wide";
    launch.options.open_url = [](const std::string&) {};
    return {.window = std::move(launch.options),
            .before_show =
                [provide = std::move(launch.provide)](webui::Runtime& runtime) {
                    // The window follows the desktop's look: start dark, as most of these checks expect.
                    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
                    provide(runtime);
                    runtime.mount(webui::component(veltrano::App));
                },
            .load_timeout = 60s};
}

std::string text_of(const std::string& selector) {
    return js("(document.querySelector('" + selector + "') || {}).textContent || ''");
}

void screenshot(const std::string& name) {
    webui::gtk::testing::screenshot(fs::path(VELTRANO_BINARY_DIR) / "screenshots" / ("window-" + name + ".png"));
}

TEST(Window, TitleStylesheetAndPricesFromTheVenues) {
    EXPECT_EQ(g_title, "Veltrano 0.1.48");
    ASSERT_TRUE(settle_until([] { return js("document.body.classList.contains('light')") == "false"; }));
    EXPECT_EQ(js("getComputedStyle(document.body).backgroundColor"), "\"rgb(15, 17, 21)\"") << "the app stylesheet";
    // The default watchlist follows SOL; the fakes stream its book, and the poll brings it in.
    ASSERT_TRUE(settle_until([] { return text_of(".top h1") == "\"SOL / USDT\""; }));
    ASSERT_TRUE(settle_until([] { return text_of(".venues .px.bid").find("85.1") != std::string::npos; }))
        << text_of(".venues");
    EXPECT_EQ(js("document.querySelectorAll('.venues .venue').length"), "6");
    EXPECT_EQ(js("getComputedStyle(document.querySelector('.layout')).gridTemplateColumns.split(' ')[0]"),
              "\"240px\"");
    // The trade panel is mounted for SOL, and shows that trade.toml was refused.
    EXPECT_EQ(js("document.querySelectorAll('.card.trade').length"), "1");
    ASSERT_TRUE(settle_until([] {
        return text_of(".card.trade p.error").find("is invalid, using defaults") != std::string::npos;
    })) << text_of(".card.trade");
    screenshot("market-dark");
}

TEST(Window, AddingAndRemovingChangeTheWatchlistFile) {
    const fs::path file = g_home->settings_dir() / "watchlist.json";
    js("const i = document.querySelector('form.add input'); i.value = 'ETH';"
       "i.dispatchEvent(new Event('input', {bubbles: true}));"
       "document.querySelector('form.add').requestSubmit(); true");
    ASSERT_TRUE(settle_until([&] {
        auto text = base::files::read_file(file);
        return text && text->find("\"ETH\"") != std::string::npos;
    })) << "ETH saved";
    ASSERT_TRUE(settle_until([] { return text_of(".top h1") == "\"ETH / USDT\""; })) << "and selected";
    // Typed and submitted before any render: the field is still emptied.
    EXPECT_EQ(js("document.querySelector('form.add input').value"), "\"\"");
    js("[...document.querySelectorAll('.watchlist li')].find(li => li.textContent.includes('SOL')).click(); true");
    ASSERT_TRUE(settle_until([] { return text_of(".top h1") == "\"SOL / USDT\""; }));

    // × on the ETH row removes it from the window and the file; the selection stays on SOL.
    js("[...document.querySelectorAll('.watchlist li')].find(li => li.textContent.includes('ETH'))"
       ".querySelector('button.remove').click(); true");
    ASSERT_TRUE(settle_until([&] {
        auto text = base::files::read_file(file);
        return text && text->find("\"ETH\"") == std::string::npos;
    })) << "ETH removed from the file";
    ASSERT_TRUE(settle_until([] { return js("document.querySelectorAll('.watchlist li').length") == "1"; }));
    EXPECT_EQ(text_of(".top h1"), "\"SOL / USDT\"");
    auto saved = base::files::read_file(file);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"SOL\""), std::string::npos) << "the file is whole: " << *saved;
}

TEST(Window, ListingsTabAndTheLightLook) {
    js("document.querySelectorAll('.kit-tabs button')[1].click(); true");
    ASSERT_TRUE(settle_until([] { return text_of("main.app h1") == "\"New listings\""; }));
    screenshot("listings-dark");
    js("document.querySelectorAll('.kit-tabs button')[0].click(); true");
    ASSERT_TRUE(settle_until([] { return text_of(".top h1") == "\"SOL / USDT\""; }));

    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    ASSERT_TRUE(settle_until([] { return js("document.body.classList.contains('light')") == "true"; }));
    ASSERT_TRUE(settle_until(
        [] { return js("getComputedStyle(document.body).backgroundColor") == "\"rgb(244, 245, 248)\""; }));
    screenshot("market-light");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// JS that finds the listings table's row of a base symbol.
std::string listing_row(const std::string& base) {
    return "[...document.querySelectorAll('table.listings tbody tr')].find(tr => tr.querySelector('strong')"
           ".textContent === '" + base + "')";
}

void show_listings() {
    js("document.querySelectorAll('.kit-tabs button')[1].click(); true");
    ASSERT_TRUE(settle_until([] { return text_of("main.app h1") == "\"New listings\""; }));
}

void select_in_watchlist(const std::string& symbol) {
    js("document.querySelectorAll('.kit-tabs button')[0].click(); true");
    js("[...document.querySelectorAll('.watchlist li')].find(li => li.textContent.includes('" + symbol +
       "')).click(); true");
    ASSERT_TRUE(settle_until([&] { return text_of(".top h1") == "\"" + symbol + " / USDT\""; })) << symbol;
}

bool watchlist_file_has(const std::string& symbol) {
    auto text = base::files::read_file(g_home->settings_dir() / "watchlist.json");
    return text && text->find("\"" + symbol + "\"") != std::string::npos;
}

bool watchlist_shows(const std::string& symbol) {
    return js("[...document.querySelectorAll('.watchlist li')].some(li => li.textContent.includes('" + symbol +
              "'))") == "true";
}

TEST(Window, ListingsFromTheExchangesAndWatchingOne) {
    show_listings();
    // The fixture day's listings, in the scanner's order, with the scan's status line.
    ASSERT_TRUE(settle_until([] {
        return js("[...document.querySelectorAll('table.listings tbody tr strong')].map(s => s.textContent)"
                  ".join(' ')") == "\"NEWT MEXONLY SOON ZORA\"";
    })) << text_of("main.app");
    EXPECT_NE(text_of(".scan-bar").find(" \u00b7 4 tokens"), std::string::npos) << text_of(".scan-bar");
    EXPECT_EQ(js("document.querySelectorAll('main.app p.error').length"), "0") << "every source answered";
    EXPECT_EQ(js(listing_row("NEWT") + ".querySelectorAll('td')[8].textContent.includes('Binance futures')"), "true");
    screenshot("listings-fixtures");

    // Watch: back on the market view with the new asset selected, in the watchlist and its file.
    js(listing_row("NEWT") + ".querySelectorAll('button')[1].click(); true");
    ASSERT_TRUE(settle_until([] { return text_of(".top h1") == "\"NEWT / USDT\""; }));
    ASSERT_TRUE(settle_until([] { return watchlist_shows("NEWT"); }));
    ASSERT_TRUE(settle_until([] { return watchlist_file_has("NEWT"); }));
    EXPECT_TRUE(watchlist_file_has("SOL"));

    // The row now says it is followed.
    show_listings();
    ASSERT_TRUE(settle_until([] {
        return js(listing_row("NEWT") + ".querySelectorAll('button')[1].textContent") == "\"Watching\"";
    }));
    EXPECT_EQ(js(listing_row("NEWT") + ".querySelectorAll('button')[1].disabled"), "true");
    EXPECT_EQ(js(listing_row("SOON") + ".querySelectorAll('button')[1].textContent"), "\"Watch\"");

    // × in the watchlist stops following it and stays on the listings: the click is not also the row's selection,
    // which would switch to the market view.
    js("[...document.querySelectorAll('.watchlist li')].find(li => li.textContent.includes('NEWT'))"
       ".querySelector('button.remove').click(); true");
    ASSERT_TRUE(settle_until([] { return !watchlist_file_has("NEWT"); }));
    ASSERT_EQ(text_of("main.app h1"), "\"New listings\"");
    ASSERT_TRUE(settle_until([] {
        return js(listing_row("NEWT") + ".querySelectorAll('button')[1].textContent") == "\"Watch\"";
    }));
    EXPECT_FALSE(watchlist_shows("NEWT"));
}

TEST(Window, CopyPutsTheListingLineOnTheClipboard) {
    show_listings();
    ASSERT_TRUE(settle_until([] { return js("!!" + listing_row("ZORA")) == "true"; }));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "before", -1);
    js(listing_row("ZORA") + ".querySelectorAll('button')[0].click(); true");
    ASSERT_TRUE(settle_until([] {
        return js(listing_row("ZORA") + ".querySelectorAll('button')[0].textContent") == "\"Copied\"";
    }));
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    ASSERT_NE(text, nullptr);
    const std::string copied(text);
    g_free(text);
    EXPECT_TRUE(copied.starts_with("ZORA (Zora) | listed 10 d ago (")) << copied;
    EXPECT_NE(copied.find(" | edge +128 bps net Gate \u2192 OKX (Gate withdrawals closed) | score -1 "),
              std::string::npos)
        << copied;
    // The label goes back by itself.
    ASSERT_TRUE(settle_until([] {
        return js(listing_row("ZORA") + ".querySelectorAll('button')[0].textContent") == "\"Copy\"";
    }));
}

TEST(Window, DryRunBuyWouldSucceed) {
    select_in_watchlist("SOL");
    ASSERT_TRUE(settle_until([] {
        return js("(document.querySelector('.card.trade code.pubkey') || {}).title") == "\"" + g_wallet_address + "\"";
    })) << text_of(".card.trade");
    EXPECT_EQ(text_of(".card.trade .badge"), "\"DRY RUN\"");
    ASSERT_TRUE(
        settle_until([] { return js("document.querySelector('.card.trade button.buy').disabled") == "false"; }));
    js("document.querySelector('.card.trade button.buy').click(); true");
    ASSERT_TRUE(settle_until([] { return text_of(".card.trade table.trades tbody td.status") == "\"would succeed\""; }))
        << text_of(".card.trade");
    EXPECT_EQ(js("document.querySelector('.card.trade table.trades tbody td.status').className"), "\"status ok\"");
    EXPECT_EQ(js("[...document.querySelectorAll('.card.trade table.trades tbody tr td')].slice(1, 5)"
                 ".map(td => td.textContent).join('|')"),
              "\"Buy SOL|0.1|dry|150.000\"");
    // Simulated with the wallet's own signature, never sent.
    EXPECT_EQ(g_solana->count("simulateTransaction"), 1);
    EXPECT_EQ(g_solana->count("sendTransaction"), 0);
    EXPECT_EQ(g_solana->bad_signatures(), 0);
    EXPECT_EQ(g_jupiter->count("POST", "/swap/v1/swap"), 1u);
    // The refused settings file is still reported.
    EXPECT_NE(text_of(".card.trade").find("is invalid, using defaults"), std::string::npos);
    js("document.querySelector('.card.trade').scrollIntoView(); true");
    screenshot("trade-dry-run");
    js("document.querySelector('main.app').scrollTop = 0; true");
}

std::size_t trade_rows() {
    return js_json("document.querySelectorAll('.card.trade table.trades tbody tr').length").get<std::size_t>();
}

TEST(Window, QuickClicksOnBuySendOneSwap) {
    select_in_watchlist("SOL");
    ASSERT_TRUE(
        settle_until([] { return js("document.querySelector('.card.trade button.buy').disabled") == "false"; }));
    const std::size_t rows = trade_rows();
    const std::size_t built = g_jupiter->count("POST", "/swap/v1/swap");
    // Two clicks in one page task: both reach the program before the page can draw the buttons disabled.
    js("const b = document.querySelector('.card.trade button.buy'); b.click(); b.click(); true");
    ASSERT_TRUE(settle_until([&] {
        return trade_rows() == rows + 1 &&
               text_of(".card.trade table.trades tbody td.status") == "\"would succeed\"";
    })) << text_of(".card.trade");
    webui::gtk::testing::settle_for(1500ms);  // a second swap has its chance
    EXPECT_EQ(trade_rows(), rows + 1) << text_of(".card.trade table.trades");
    EXPECT_EQ(g_jupiter->count("POST", "/swap/v1/swap"), built + 1) << "one swap transaction asked of Jupiter";
}

// While it is on, the RPC answers no balance read: the executor, which takes one command at a time, stays in a
// balance refresh (as over a slow RPC), and a swap queued behind it shows in no trade state.
class BalanceReadsHeld {
public:
    BalanceReadsHeld() {
        g_solana->on("getBalance", [held = held_](const veltrano::test_peers::json&, int) {
            std::unique_lock lock(held->mutex);
            held->changed.wait_for(lock, 60s, [&] { return !held->on; });
            return veltrano::test_peers::rpc_result(
                {{"context", {{"slot", 1}}}, {"value", static_cast<std::uint64_t>(std::llround(g_solana->sol * 1e9))}});
        });
    }
    ~BalanceReadsHeld() { release(); }
    BalanceReadsHeld(const BalanceReadsHeld&) = delete;
    BalanceReadsHeld& operator=(const BalanceReadsHeld&) = delete;

    void release() {
        {
            const std::lock_guard lock(held_->mutex);
            held_->on = false;
        }
        held_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool on = true;
    };
    std::shared_ptr<State> held_ = std::make_shared<State>();
};

TEST(Window, ASwapInFlightIsNotForgottenByAChangeOfTab) {
    select_in_watchlist("SOL");
    const std::string buy = ".card.trade button.buy";
    ASSERT_TRUE(settle_until([&] { return js("document.querySelector('" + buy + "').disabled") == "false"; }));
    const std::size_t rows = trade_rows();
    const std::size_t built = g_jupiter->count("POST", "/swap/v1/swap");

    BalanceReadsHeld held;
    const int reads = g_solana->count("getBalance");
    js("document.querySelector('.card.trade .wallet-row button').click(); true");  // Refresh
    ASSERT_TRUE(settle_until([&] { return g_solana->count("getBalance") > reads; }));
    js("document.querySelector('" + buy + "').click(); true");
    ASSERT_TRUE(settle_until([&] { return js("document.querySelector('" + buy + "').disabled") == "true"; }));

    // To the new listings and back: the trade panel is drawn anew while its swap waits behind the refresh.
    js("document.querySelectorAll('.kit-tabs button')[1].click(); true");
    ASSERT_TRUE(settle_until([] { return js("!!document.querySelector('.card.trade')") == "false"; }));
    js("document.querySelectorAll('.kit-tabs button')[0].click(); true");
    ASSERT_TRUE(settle_until([] { return js("!!document.querySelector('.card.trade')") == "true"; }));
    EXPECT_EQ(js("document.querySelector('" + buy + "').disabled"), "true") << "Buy offered again";
    js("document.querySelector('" + buy + "').click(); true");

    held.release();
    ASSERT_TRUE(settle_until([&] {
        return trade_rows() > rows && text_of(".card.trade table.trades tbody td.status") == "\"would succeed\"";
    })) << text_of(".card.trade");
    webui::gtk::testing::settle_for(1500ms);  // a second swap has its chance
    EXPECT_EQ(trade_rows(), rows + 1) << text_of(".card.trade table.trades");
    EXPECT_EQ(g_jupiter->count("POST", "/swap/v1/swap"), built + 1) << "one swap transaction asked of Jupiter";
}

// The pointer is moved and clicked by xdotool through the X server, as a mouse would; the window's loop keeps
// running meanwhile, so the page can change between the clicks of a double click as it does for a user.
bool xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = -1;
    const bool ended = settle_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

Box box_of(const std::string& selector) {
    const auto r = js_json("const r = document.querySelector('" + selector +
                           "').getBoundingClientRect(); [r.left, r.top, r.right, r.bottom]");
    if (!r.is_array() || r.size() != 4) return {};
    return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

// Where the page's top left corner is on the screen: the web view fills the window.
std::optional<std::pair<int, int>> page_origin() {
    std::optional<std::pair<int, int>> origin;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !origin; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (!gtk_widget_get_visible(widget) || !gtk_widget_get_window(widget)) continue;
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
        origin = std::pair{x, y};
    }
    g_list_free(windows);
    return origin;
}

// Without the confirmation and not live, the trade controls' one ghost button is "Enable live trading…"; with the
// confirmation open it is "Cancel".
const std::string live_ghost = ".card.trade .trade-controls button.ghost";
const std::string live_confirm = ".card.trade .trade-controls button.danger";

struct ScreenSpot {
    std::string x, y;
};

// With SOL selected and the confirmation closed: a spot on the screen inside "Enable live trading…" where "Confirm
// live" is drawn once the confirmation opens (opened and closed once to find it). None, with a failure, when there
// is no such spot.
std::optional<ScreenSpot> spot_where_confirm_covers_enable() {
    if (!settle_until([&] {
            return text_of(live_ghost) == "\"Enable live trading\u2026\"" &&
                   js("document.querySelector('" + live_ghost + "').disabled") == "false";
        })) {
        ADD_FAILURE() << "no enabled \"Enable live trading\u2026\": " << text_of(".card.trade");
        return std::nullopt;
    }
    js("document.querySelector('" + live_ghost + "').scrollIntoView({block: 'center'}); true");
    const Box enable = box_of(live_ghost);
    js("document.querySelector('" + live_ghost + "').click(); true");
    const bool opened = settle_until([&] { return js("!!document.querySelector('" + live_confirm + "')") == "true"; });
    const Box shown = opened ? box_of(live_confirm) : Box{};
    js("document.querySelector('" + live_ghost + "').click(); true");
    const bool closed = settle_until([&] { return js("!!document.querySelector('" + live_confirm + "')") == "false"; });
    const Box both{std::max(enable.left, shown.left), std::max(enable.top, shown.top),
                   std::min(enable.right, shown.right), std::min(enable.bottom, shown.bottom)};
    const auto origin = page_origin();
    if (!opened || !closed || !origin || !(both.left + 2 < both.right && both.top + 2 < both.bottom)) {
        ADD_FAILURE() << "\"Confirm live\" is not drawn over \"Enable live trading\u2026\": " << enable.left << "-"
                      << enable.right << " vs " << shown.left << "-" << shown.right;
        return std::nullopt;
    }
    return ScreenSpot{std::to_string(origin->first + static_cast<int>((both.left + both.right) / 2)),
                      std::to_string(origin->second + static_cast<int>((both.top + both.bottom) / 2))};
}

// Moves the pointer onto the spot, then runs the xdotool commands that follow. It comes from elsewhere: a move to
// where the pointer already is never ends its --sync wait.
bool pointer_to(const ScreenSpot& spot, const std::vector<std::string>& then) {
    std::vector<std::string> arguments{"mousemove", "--sync", "1", "1", "mousemove", "--sync", spot.x, spot.y};
    arguments.insert(arguments.end(), then.begin(), then.end());
    return xdotool(arguments);
}

// The page notes every click with its target's text and click count in window.__clicks.
void note_clicks() {
    js("window.__clicks = []; if (!window.__noting) { window.__noting = true; document.addEventListener('click',"
       " e => window.__clicks.push([e.target.textContent, e.detail]), true); } true");
}

// The clicks the page has noted, once it has noted `count` of them (as many as it has after the wait otherwise).
nlohmann::json noted_clicks(std::size_t count) {
    settle_until([&] { return js_json("window.__clicks.length") == count; });
    return js_json("JSON.stringify(window.__clicks)");
}

// Once "Confirm live" has been on screen for longer than the program's pause: the page has marked its first paint,
// and a second has passed since (a click then carries at least that on the page's clock, which runs with ours).
bool confirm_shown_a_while() {
    if (!settle_until([] { return js("(document.querySelector('" + live_confirm + "') || {}).__vtPainted > 0") ==
                                  "true"; }))
        return false;
    webui::gtk::testing::settle_for(1s);
    return true;
}

// The X server's double-click time for the pointer clicks of a test, put back when it ends.
class DoubleClickTime {
public:
    explicit DoubleClickTime(gint ms) {
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &saved_, nullptr);
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", ms, nullptr);
    }
    ~DoubleClickTime() { g_object_set(gtk_settings_get_default(), "gtk-double-click-time", saved_, nullptr); }
    DoubleClickTime(const DoubleClickTime&) = delete;
    DoubleClickTime& operator=(const DoubleClickTime&) = delete;

private:
    gint saved_ = 0;
};

TEST(Window, ADoubleClickNeverTurnsLiveTradingOn) {
    select_in_watchlist("SOL");
    const auto spot = spot_where_confirm_covers_enable();
    ASSERT_TRUE(spot);
    note_clicks();
    // A double click as slow as the platform lets one be: its second click comes once the confirmation has been on
    // screen for longer than half a second, so only its click count can stop it. The double-click time is longer
    // than that wait can take on any machine that passes the wait at all.
    {
        const DoubleClickTime slow(120'000);
        ASSERT_TRUE(pointer_to(*spot, {"click", "1"}));
        ASSERT_TRUE(confirm_shown_a_while()) << "the confirmation was never drawn";
        ASSERT_TRUE(xdotool({"click", "1"}));
    }
    ASSERT_EQ(noted_clicks(2), "[[\"Enable live trading\u2026\",1],[\"Confirm live\",2]]")
        << "the double click's second click landed on \"Confirm live\"";
    webui::gtk::testing::settle_for(1s);  // the program's chance to turn live trading on
    EXPECT_EQ(text_of(".card.trade .badge"), "\"DRY RUN\"");
    EXPECT_EQ(js("!!document.querySelector('" + live_confirm + "')"), "true") << "the confirmation waits";

    // A click of its own, a moment later, turns live trading on; back to dry run for the tests after this one.
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(settle_until([] { return text_of(".card.trade .badge") == "\"LIVE\""; })) << text_of(".card.trade");
    js("document.querySelector('" + live_ghost + "').click(); true");
    ASSERT_TRUE(settle_until([] { return text_of(".card.trade .badge") == "\"DRY RUN\""; }));
}

TEST(Window, ConfirmLiveCountsFromWhatThePageHasShown) {
    select_in_watchlist("SOL");
    const auto spot = spot_where_confirm_covers_enable();
    ASSERT_TRUE(spot);
    note_clicks();
    // The page is busy for window.__stallMs as soon as a confirmation is in it, before it can draw it.
    js("window.__stall = new MutationObserver(() => {"
       "  const b = document.querySelector('" + live_confirm + "');"
       "  if (!b || b === window.__stalled) return;"
       "  window.__stalled = b;"
       "  const end = performance.now() + window.__stallMs; while (performance.now() < end) {}"
       "}); window.__stall.observe(document.body, {childList: true, subtree: true}); true");
    const auto confirmation_open = [] { return js("!!document.querySelector('" + live_confirm + "')") == "true"; };

    // Two separate clicks on the same spot, 0.9 s apart, with the page busy for longer than that: the second one
    // waits for the busy page and then lands on a "Confirm live" that was never on screen. It lands there only when
    // the program answered the first click before it came, which a loaded machine may not do: then the pair is tried
    // again, twice as far apart.
    const nlohmann::json both_landed = "[[\"Enable live trading\u2026\",1],[\"Confirm live\",1]]";
    nlohmann::json clicks;
    {
        const DoubleClickTime quick(100);
        for (int apart_ms = 900; apart_ms <= 14'400 && clicks != both_landed; apart_ms *= 2) {
            if (confirmation_open()) {
                js("document.querySelector('" + live_ghost + "').click(); true");  // Cancel
                ASSERT_TRUE(settle_until([&] { return !confirmation_open(); }));
            }
            js("window.__clicks = []; window.__stallMs = " + std::to_string(apart_ms + 600) + "; true");
            ASSERT_TRUE(pointer_to(*spot, {"click", "1", "sleep", std::to_string(apart_ms / 1000.0), "click", "1"}));
            clicks = noted_clicks(2);
        }
    }
    js("window.__stall.disconnect(); true");
    EXPECT_EQ(clicks, both_landed) << "the second click never landed on \"Confirm live\"";
    webui::gtk::testing::settle_for(1s);  // the program's chance to turn live trading on
    EXPECT_EQ(text_of(".card.trade .badge"), "\"DRY RUN\"") << "a click on a confirmation nobody saw turned live on";
    EXPECT_TRUE(confirmation_open()) << "the confirmation waits";

    // Once it has been on screen a while, a click of its own turns live trading on; back to dry run afterwards.
    if (confirmation_open()) {
        EXPECT_TRUE(confirm_shown_a_while()) << "the confirmation was never drawn";
        EXPECT_TRUE(xdotool({"click", "1"}));
        EXPECT_TRUE(settle_until([] { return text_of(".card.trade .badge") == "\"LIVE\""; })) << text_of(".card.trade");
    }
    if (text_of(".card.trade .badge") == "\"LIVE\"") js("document.querySelector('" + live_ghost + "').click(); true");
    ASSERT_TRUE(settle_until([] { return text_of(".card.trade .badge") == "\"DRY RUN\""; }));
}

void set_all_books(double bid, double ask) {
    for (auto style : {VenueStyle::binance, VenueStyle::bybit, VenueStyle::mexc, VenueStyle::gate, VenueStyle::okx})
        g_world->venue(style).set_asset_book("SOL", bid, ask);
}

TEST(Window, OpenDetailsStayOpenWhileThePanelRenders) {
    select_in_watchlist("SOL");
    // Every venue moves at once: the lead-lag pairs appear, folded away in a details element.
    set_all_books(86.10, 86.12);
    ASSERT_TRUE(settle_until([] { return js("!!document.querySelector('.card.lag details.pairs')") == "true"; }))
        << text_of(".card.lag");
    js("document.querySelector('.card.lag details.pairs').open = true; true");
    const std::string before = text_of(".card.lag details.pairs table");
    // A second move changes the pairs' counts: the open element is rendered again with new rows.
    set_all_books(85.10, 85.12);
    ASSERT_TRUE(settle_until([&] { return text_of(".card.lag details.pairs table") != before; })) << before;
    EXPECT_EQ(js("document.querySelector('.card.lag details.pairs').open"), "true");
}

// A child process with a pipe on its standard input and one on its standard output; its standard error goes to a
// file. Killed and reaped when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& error_file) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
        if (spawned != 0) pid_ = -1;
    }
    ~Child() {
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool write_line(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(to_child_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void close_input() {
        ::close(to_child_);
        to_child_ = -1;
    }
    // The next line of its output, or nullopt when it ended or the time is up.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{from_child_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(from_child_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Its exit status, or -1 when it has not ended within the time (then it is killed).
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffered_;
};

// Whether this process may make a network namespace of its own.
bool can_unshare_network() {
    pid_t pid = -1;
    const char* argv[] = {"unshare", "-n", "--", "true", nullptr};
    if (posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string text_of_file(const fs::path& path) {
    auto text = base::files::read_file(path);
    return text ? *text : std::string();
}

// The assistant's server, started as an assistant starts it but without any network, shares the settings folder:
// what it adds shows up in the open window.
TEST(Window, AnAssetAddedByTheToolServerShowsUp) {
    if (!can_unshare_network()) GTEST_SKIP() << "no network namespace can be made here (unshare -n failed)";
    select_in_watchlist("SOL");
    ASSERT_FALSE(watchlist_shows("BONK"));
    base::testing::TempDir logs;
    Child server({"unshare", "-n", "--", VELTRANO_EXECUTABLE, "mcp"}, logs / "stderr");
    ASSERT_TRUE(server.started());
    using nlohmann::json;
    const auto answer_to = [&](int id) -> json {
        while (auto line = server.read_line(60s)) {
            json message = json::parse(*line, nullptr, false);
            if (message.is_object() && message.value("id", -1) == id) return message;
        }
        ADD_FAILURE() << "no answer to request " << id << "; stderr: " << text_of_file(logs / "stderr");
        return json();
    };
    ASSERT_TRUE(server.write_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                                  R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                  R"("clientInfo":{"name":"window-test","version":"1"}}})"));
    ASSERT_TRUE(answer_to(1).contains("result"));
    ASSERT_TRUE(server.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.write_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)"
                                  R"({"name":"add_asset","arguments":{"symbol":"BONK"}}})"));
    const json added = answer_to(2);
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(added.contains("result")) << added.dump();
    EXPECT_FALSE(added["result"].value("isError", false)) << added.dump();
    EXPECT_TRUE(watchlist_file_has("BONK")) << "saved before the answer";

    ASSERT_TRUE(settle_until([] { return watchlist_shows("BONK"); })) << "the window never listed BONK";
    const auto shown = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("add_asset answered %lld ms after the call; the window listed BONK %lld ms after the answer "
                "(%lld ms after the call)\n",
                static_cast<long long>(ms(answered - asked)), static_cast<long long>(ms(shown - answered)),
                static_cast<long long>(ms(shown - asked)));
    EXPECT_EQ(text_of(".top h1"), "\"SOL / USDT\"") << "another process's add leaves the selection alone";

    server.close_input();
    EXPECT_EQ(server.wait(60s), 0) << text_of_file(logs / "stderr");
}

// The window closes by ending the process at once (the market-data thread is not waited for), so a save may be cut
// off at any point. A saving process killed at random moments leaves the watchlist file whole: the list before the
// save or the one after, never a mix or nothing, and the next save still gets the folder's lock.
TEST(Window, ASaveCutOffByTheProcessEndLeavesTheOldOrTheNewList) {
    base::testing::TempDir dir;
    const std::vector<std::string> before{"SOL", "ETH"};
    const std::vector<std::string> after{"SOL", "ETH", "BONK"};
    std::mt19937 random(std::random_device{}());
    int leftovers = 0;
    const int rounds = 8;
    for (int round = 0; round < rounds; ++round) {
        Child saver({"/proc/self/exe", "--save-loop", dir.path().string()}, dir / "stderr");
        ASSERT_TRUE(saver.started());
        // Killed while it is saving: after it has begun some save, and somewhere within that save.
        const int saves = std::uniform_int_distribution<int>(1, 20)(random);
        for (int i = 0; i < saves; ++i) ASSERT_TRUE(saver.read_line(60s)) << text_of_file(dir / "stderr");
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        ::kill(saver.pid(), SIGKILL);
        EXPECT_EQ(saver.wait(60s), 128 + SIGKILL);

        const auto read = veltrano_core::market::read_watchlist(dir.path());
        ASSERT_EQ(read.state, veltrano_core::market::WatchlistRead::State::parsed)
            << "round " << round << ": " << text_of_file(veltrano_core::market::watchlist_path(dir.path()));
        std::vector<std::string> symbols;
        for (const auto& asset : read.assets) symbols.push_back(asset.symbol);
        EXPECT_TRUE(symbols == before || symbols == after)
            << "round " << round << ": " << ::testing::PrintToString(symbols);

        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with(".watchlist.json.tmp-")) {
                ++leftovers;
                fs::remove(entry.path());
            }
        // The killed holder's lock went with it.
        auto saved = veltrano_core::market::save_watchlist_change(
            dir.path(), {}, {veltrano_core::market::WatchlistChange::Remove{"BONK"}});
        ASSERT_TRUE(saved) << saved.error().to_string();
    }
    std::printf("%d of %d kills came between a save's temporary file and its rename\n", leftovers, rounds);
}

// The saving process of the test above: saves the watchlist without and with BONK by turns, saying "saving" before
// each save, until it is killed.
[[noreturn]] void save_loop(const fs::path& dir) {
    std::vector<veltrano_core::model::Asset> list{{"SOL", std::nullopt}, {"ETH", std::nullopt}};
    if (!veltrano_core::market::write_watchlist(dir, list)) std::_Exit(2);
    for (bool add = true;; add = !add) {
        if (::write(1, "saving\n", 7) != 7) std::_Exit(3);
        using Change = veltrano_core::market::WatchlistChange;
        const Change change = add ? Change{Change::Add{{"BONK", std::nullopt}}} : Change{Change::Remove{"BONK"}};
        if (add) {
            list.push_back({"BONK", std::nullopt});
        } else {
            list.pop_back();
        }
        if (!veltrano_core::market::save_watchlist_change(dir, list, change)) std::_Exit(4);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--save-loop") == 0) save_loop(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new webui::gtk::testing::RealWindowEnvironment(start_the_program));
    const int status = RUN_ALL_TESTS();
    // The market-data thread and the web process are left running, as in the program: end without unwinding.
    std::fflush(stdout);
    std::_Exit(status);
}
