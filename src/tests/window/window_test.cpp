// The program's window as it starts: the real start-up with a temporary HOME, in a real GtkWindow + WebKitWebView
// under a private Xvfb. The five exchanges are loopback fakes; every other host the program talks to is sent to a
// closed loopback port, so nothing leaves the machine. One window serves every test.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "base/files.hpp"
#include "base/net/test_seam.hpp"
#include "base/testing/temp_home.hpp"
#include "base/testing/test_ca.hpp"
#include "desktop-kit/src/app.hpp"
#include "src/app.hpp"
#include "src/kit/http.hpp"
#include "src/window.hpp"
#include "tests/peers/fake_venue.hpp"
#include "veltrano/version.hpp"
#include "webui/gtk/host.hpp"
#include "webui/gtk/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veltrano::test_peers::FakeVenue;
using veltrano::test_peers::VenueStyle;

// A loopback port nobody listens on: connections to it are refused at once.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::optional<webui::gtk::Xvfb> g_xvfb;
std::unique_ptr<base::testing::TempHome> g_home;
std::vector<std::unique_ptr<FakeVenue>> g_venues;
webui::gtk::Window* g_window = nullptr;
std::string g_title;

class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto x = webui::gtk::Xvfb::ensure_display();
        ASSERT_TRUE(x) << x.error().to_string();
        g_xvfb.emplace(std::move(*x));
        g_home = std::make_unique<base::testing::TempHome>();
        for (const char* name : {"DO_NOT_TRACK", "ORVANE_NO_TELEMETRY", "VELTRANO_NO_TELEMETRY"}) ::unsetenv(name);
        ::setenv("DISABLE_UPDATE_CHECK", "1", 1);

        // Hosts without a fake go nowhere; the venues' websocket hosts are added by each fake.
        base::net::TestSeam seam;
        const std::uint16_t nowhere = closed_port();
        for (const char* host : {"api.binance.com", "fapi.binance.com", "www.binance.com", "api.bybit.com",
                                 "api.gateio.ws", "api.mexc.com", "www.okx.com", "api.jup.ag", "lite-api.jup.ag",
                                 "api.mainnet-beta.solana.com", "orvane.example"})
            seam.routes.push_back({host, 443, nowhere});
        base::net::install_test_seam(seam);
        for (auto style :
             {VenueStyle::binance, VenueStyle::bybit, VenueStyle::mexc, VenueStyle::gate, VenueStyle::okx}) {
            g_venues.push_back(std::make_unique<FakeVenue>(style));
            g_venues.back()->set_stream_every(250ms);
            g_venues.back()->install_seam();
        }

        // Broken trade settings must not keep the window from opening; the trade panel says what happened.
        ASSERT_TRUE(base::files::write_atomic(g_home->settings_dir() / "trade.toml", "max_trade_sol = [\n"));

        desktop_kit::app::init({"veltrano", "Veltrano", veltrano::version, "quintaro", veltrano::kit::http});
        auto launch = veltrano::window::start();
        g_title = launch.options.title;
        ASSERT_TRUE(launch.options.icon) << "the built-in icon";
        EXPECT_EQ(launch.options.icon->width, 64);
        auto st = webui::gtk::init();
        ASSERT_TRUE(st) << st.error().to_string();
        // The window follows the desktop's look: start dark, as most of these checks expect.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        launch.options.open_url = [](const std::string&) {};
        g_window = new webui::gtk::Window(std::move(launch.options));
        g_window->set_on_close([] {});
        launch.provide(g_window->runtime());
        g_window->runtime().mount(webui::component(veltrano::App));
        g_window->show();
        ASSERT_TRUE(g_window->wait_until([] { return g_window->page_ready(); }, 60s)) << "page never loaded";
    }
    // The market-data thread is never joined; the process ends with it running, as the program does.
};

webui::Runtime& rt() { return g_window->runtime(); }

std::string js(const std::string& code) {
    rt().render_now();
    auto r = g_window->eval(code, 30s);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::string();
}

bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return g_window->wait_until(
        [&] {
            rt().render_now();
            return done();
        },
        timeout);
}

std::string text_of(const std::string& selector) {
    return js("(document.querySelector('" + selector + "') || {}).textContent || ''");
}

std::string screenshot(const std::string& name) {
    const fs::path dir = fs::path(VELTRANO_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    const fs::path path = dir / ("window-" + name + ".png");
    auto st = g_window->snapshot_png(path.string(), 30s);
    EXPECT_TRUE(st) << st.error().to_string();
    std::printf("screenshot: %s\n", path.c_str());
    return path.string();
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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);
    const int status = RUN_ALL_TESTS();
    // The market-data thread and the web process are left running, as in the program: end without unwinding.
    std::fflush(stdout);
    std::_Exit(status);
}
