// The kit's chrome in a real GtkWindow + WebKitWebView (under a private Xvfb when there is no display): the look
// follows GTK's dark preference until the user picks, one real Escape key press closes two windows, Copy reaches
// the GTK clipboard, "Open config file" starts the desktop's text editor, and screenshots of both looks. One window
// serves every test, so the web process starts once.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/host_tests/close_child.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "desktop-kit/src/ui/connect.hpp"
#include "desktop-kit/src/ui/header.hpp"
#include "desktop-kit/src/ui/settings.hpp"
#include "desktop-kit/src/ui/theme.hpp"
#include "desktop-kit/ui_tests/support.hpp"
#include "webui/gtk/testing/real_window_gtest.hpp"
#include "webui/hooks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace theme = desktop_kit::ui::theme;

// The window's title; the Escape test finds and focuses the window through xdotool by this name,
// so the two must stay the same string.
constexpr const char* kTitle = "kit chrome test";

// What an app's stylesheet gives the kit: its colour variables for both looks.
constexpr const char* kAppStyle =
    "<style>body{margin:0;font-family:sans-serif;background:#0f1115;color:#e6e8ec;--kit-bar:#1a1d24;"
    "--kit-line:#2a2f3a;--kit-hover:rgba(255,255,255,.06);--kit-text:#e6e8ec;--kit-muted:#8a909c;"
    "--kit-accent:#6ea8fe}"
    "body.light{background:#f6f7f9;color:#1c1f24;--kit-bar:#ffffff;--kit-line:#d9dce2;"
    "--kit-hover:rgba(0,0,0,.05);--kit-text:#1c1f24;--kit-muted:#6b7280;--kit-accent:#2f6fde}"
    "main{padding:16px}</style>";

using webui::gtk::testing::js;
using webui::gtk::testing::js_json;
using webui::gtk::testing::rt;
using webui::gtk::testing::settle_for;
using webui::gtk::testing::settle_until;

// Reads the page's state through the web view: the light look is the `body.light` rule in
// kAppStyle, so this is true exactly when the theme has put that class on the body.
bool body_light() { return js_json("document.body.classList.contains('light')").get<bool>(); }

// Flips GTK's dark preference on the default settings object; the theme follows this property
// until the user picks a look.
void set_gtk_dark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// The app's root as the program writes it: one use_theme, the settings window and the connection window while
// their flags are set.
struct Chrome {
    webui::Signal<bool> settings_open{false};
    webui::Signal<bool> connect_open{false};
    desktop_kit::ui::banners::BannerState banners;
    // Held by pointer so that Root, which works on its own copy of Chrome, can write the current
    // theme where the tests read it through `m.chrome.theme`.
    std::shared_ptr<theme::Theme> theme = std::make_shared<theme::Theme>();
    // Member-wise equality; for the theme it compares pointers, so two copies of one Chrome
    // compare equal.
    friend bool operator==(const Chrome&, const Chrome&) = default;
};

// Rebuilds the chrome on each render: the header's gear and MCP handlers raise the two flags, and
// each window is a component only while its flag is true, otherwise webui::empty, so clearing a
// flag removes it from the page.
webui::Node Root() {
    auto chrome = webui::use_context<Chrome>();
    auto t = theme::use_theme();
    *chrome.theme = t;
    // The handlers below capture these by value; the windows' close handlers lower the same flags
    // the header raises.
    auto settings_open = chrome.settings_open;
    auto connect_open = chrome.connect_open;
    return webui::el("div")
        .add(webui::component(desktop_kit::ui::header::Header,
                              desktop_kit::ui::header::HeaderProps{
                                  .on_settings = webui::Handler([settings_open] { settings_open.set(true); }),
                                  .on_mcp = webui::Handler([connect_open] { connect_open.set(true); })}))
        .add(webui::component(desktop_kit::ui::header::Toolbar,
                              desktop_kit::ui::header::ToolbarProps{
                                  webui::el("div").cls("kit-tabs")
                                      .add(webui::el("button").cls("kit-tab kit-on").text("Market"))
                                      .add(webui::el("button").cls("kit-tab").text("New listings"))
                                      .build()}))
        .add(webui::component(desktop_kit::ui::banners::Strip,
                              desktop_kit::ui::banners::StripProps{chrome.banners, {.report_updates = true}}))
        .add(webui::el("main").add(webui::el("p").text("The app's page.")))
        .add(settings_open.get()
                 ? webui::component(desktop_kit::ui::settings::SettingsWindow,
                                    desktop_kit::ui::settings::SettingsWindowProps{
                                        t, webui::Handler([settings_open] { settings_open.set(false); }),
                                        webui::el("div").cls("kit-set-row").add(
                                            webui::el("span").cls("kit-set-label").text("Refresh every"))
                                            .add(webui::el("span").cls("kit-set-muted").text("100 ms"))
                                            .build()})
                 : webui::empty())
        .add(connect_open.get()
                 ? webui::component(desktop_kit::ui::connect::ConnectWindow,
                                    desktop_kit::ui::connect::ConnectWindowProps{
                                        "Ask the assistant about prices, routes and new listings.",
                                        "“What does SOL trade at on each exchange?”", std::nullopt, std::nullopt,
                                        webui::Handler([connect_open] { connect_open.set(false); })})
                 : webui::empty());
}

// One mount per test on the single shared window: GTK is forced light first, the Chrome is
// provided before Root is mounted so use_context finds it, and the destructor mounts an empty page
// so the next test starts blank.
struct Mounted {
    Chrome chrome;
    Mounted() {
        set_gtk_dark(false);
        rt().provide(chrome);
        rt().mount(webui::component(Root));
    }
    ~Mounted() { rt().mount(webui::empty()); }
};

TEST(ChromeHost, TheLookFollowsGtkUntilTheUserPicks) {
    Mounted m;
    ASSERT_TRUE(settle_until([] { return body_light(); })) << "a light GTK theme is the light look";
    set_gtk_dark(true);
    ASSERT_TRUE(settle_until([] { return !body_light(); }));
    set_gtk_dark(false);
    ASSERT_TRUE(settle_until([] { return body_light(); }));

    // The user picks dark in the settings window; GTK's preference no longer counts.
    m.chrome.settings_open.set(true);
    // Clicks the first button of the look selector in the settings window; the next line expects
    // this to give the dark look.
    js("document.querySelector('.kit-set-seg button:nth-of-type(1)').click(); 0");
    ASSERT_TRUE(settle_until([] { return !body_light(); }));
    // `chosen` is set once the user has picked, which is what stops GTK's preference from
    // counting.
    EXPECT_TRUE(m.chrome.theme->chosen.peek());
    set_gtk_dark(true);
    set_gtk_dark(false);
    // A fixed wait rather than settle_until, since nothing is meant to change: after both flips
    // the look must still be the dark one the user picked.
    settle_for(500ms);
    EXPECT_FALSE(body_light());
}

TEST(ChromeHost, TheGearDrawsAndOpensTheSettings) {
    Mounted m;
    // The gear's svg must lay out at 16 by 16 and its second path must span more than 10 units
    // each way, so an icon that failed to draw would fail here.
    EXPECT_EQ(js_json("const r = document.querySelector('.kit-header .kit-icon svg').getBoundingClientRect();"
                      "const b = document.querySelector('.kit-header .kit-icon svg path:nth-of-type(2)').getBBox();"
                      "[r.width, r.height, b.width > 10, b.height > 10]"),
              nlohmann::json::parse("[16, 16, true, true]"));
    js("document.querySelector('.kit-header .kit-icon').click(); 0");
    ASSERT_TRUE(settle_until([&] { return m.chrome.settings_open.peek(); }));
    EXPECT_EQ(js_json("document.querySelectorAll('.kit-set-window').length"), 1);
}

TEST(ChromeHost, OneEscapePressClosesTheSettingsAndTheConnectionWindow) {
    Mounted m;
    m.chrome.settings_open.set(true);
    m.chrome.connect_open.set(true);
    // Each open window installs one `_kitEscape...` listener on `window`; the key is only pressed
    // once both exist, or the press could reach neither.
    ASSERT_TRUE(settle_until([] {
        return js_json("Object.keys(window).filter(k => k.startsWith('_kitEscape')).length").get<int>() == 2;
    })) << "both listeners installed";
    // A real key press through the X server: xdotool waits for a window with kTitle, focuses it
    // and sends Escape, with 30 s before the run gives up.
    auto pressed = base::process::run({"xdotool", "search", "--sync", "--name", kTitle, "windowfocus", "--sync",
                                       "key", "Escape"},
                                      {.timeout = 30s});
    // `pressed` fails when xdotool could not be run at all; `succeeded` then checks its exit
    // status.
    ASSERT_TRUE(pressed) << pressed.error().to_string();
    ASSERT_TRUE(pressed->succeeded()) << pressed->stderr_text;
    ASSERT_TRUE(settle_until([&] { return !m.chrome.settings_open.peek() && !m.chrome.connect_open.peek(); }));
    EXPECT_EQ(js_json("[document.querySelectorAll('.kit-set-window, .kit-modal-window').length,"
                      " Object.keys(window).filter(k => k.startsWith('_kitEscape')).length]"),
              nlohmann::json::parse("[0, 0]"))
        << "windows and listeners gone";
}

TEST(ChromeHost, CopyPutsTheSnippetOnTheClipboardAndSaysSo) {
    Mounted m;
    m.chrome.connect_open.set(true);
    js("0");
    // Seeds the clipboard with other text, so finding the snippet there afterwards proves the Copy
    // button wrote it.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    const std::string snippet = js_json("document.querySelector('.kit-connect-step:nth-of-type(2) pre').textContent");
    // `rfind(..., 0) == 0` is a prefix test: the snippet must start with the MCP add command.
    ASSERT_EQ(snippet.rfind("claude mcp add veltrano --scope user -- \"", 0), 0u) << snippet;
    js("document.querySelector('.kit-connect-step:nth-of-type(2) .kit-connect-snippet button').click(); 0");
    ASSERT_TRUE(settle_until([&] {
        // Returns a newly allocated string or null; each poll frees it.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        const bool copied = text != nullptr && snippet == text;
        g_free(text);
        return copied;
    }));
    // Only the clicked button, the second of three, changes its label.
    EXPECT_EQ(js_json("[...document.querySelectorAll('.kit-connect-snippet button')].map(b => b.textContent)"),
              nlohmann::json::parse(R"(["Copy", "Copied ✓", "Copy"])"));
}

TEST(ChromeHost, OpenConfigFileCreatesItOnceAndStartsTheDefaultEditor) {
    // The home folder is a temporary one, so the config file below is created fresh for this test.
    base::testing::TempHome home;
    const fs::path file = home.path() / ".config" / "Claude" / "claude_desktop_config.json";
    Mounted m;
    m.chrome.connect_open.set(true);
    js("0");
    // The count the editor recorder has seen so far; each click must add exactly one entry.
    const auto before = desktop_kit::testing::opened_in_editor().size();
    const std::string click = "document.querySelector('.kit-connect-step:nth-of-type(1) p button').click(); 0";
    js(click);
    ASSERT_TRUE(settle_until([&] { return desktop_kit::testing::opened_in_editor().size() == before + 1; }));
    EXPECT_EQ(desktop_kit::testing::opened_in_editor().back(), file.string());
    // The first click creates the file holding an empty `mcpServers` object.
    EXPECT_EQ(*base::files::read_file(file), "{\n  \"mcpServers\": {}\n}\n");
    // Kept to prove the second click only opens the file and does not write it again.
    const auto stamp = base::files::stamp(file);

    js(click);
    ASSERT_TRUE(settle_until([&] { return desktop_kit::testing::opened_in_editor().size() == before + 2; }));
    EXPECT_EQ(base::files::stamp(file), stamp) << "opened, not rewritten";
    // Two paragraphs in the first step means none was added to report an error.
    EXPECT_EQ(js_json("document.querySelectorAll('.kit-connect-step:nth-of-type(1) > p').length"), 2) << "no error";
}

// Writes `kit_<name>.png` into the build directory.
void screenshot(const std::string& name) {
    webui::gtk::testing::screenshot(fs::path(VELTRANO_BINARY_DIR) / ("kit_" + name + ".png"));
}

TEST(ChromeHost, ScreenshotsOfBothLooks) {
    Mounted m;
    const auto& b = m.chrome.banners;
    // Dark first, then light; each pass waits for the body to switch before taking any screenshot.
    for (const bool light : {false, true}) {
        set_gtk_dark(!light);
        ASSERT_TRUE(settle_until([&] { return body_light() == light; }));
        const std::string look = light ? "light" : "dark";
        // The settings and connection windows are opened one at a time, each screenshot showing
        // only one of them.
        m.chrome.settings_open.set(true);
        screenshot("settings_" + look);
        m.chrome.settings_open.set(false);
        m.chrome.connect_open.set(true);
        screenshot("connect_" + look);
        m.chrome.connect_open.set(false);

        b.update.set(desktop_kit::update_check::UpdateInfo{"0.2.0", "v0.2.0", "https://orvane.example/V.dmg", ""});
        b.notice.set(desktop_kit::notice::Notice{"n1", "Veltrano 0.2 brings Hyperliquid quotes.",
                                                 "https://orvane.example/news", "Read more", std::nullopt});
        b.notice_bar.set(true);
        screenshot("banners_" + look);
        // The banner strip during a download, with the stage carrying the count 12'400'000.
        b.stage.set(desktop_kit::self_update::Stage(desktop_kit::self_update::Downloading{12'400'000}));
        screenshot("banners_downloading_" + look);
        // Clears every banner so that the light pass starts from the same empty strip as the dark
        // one.
        b.stage.set(std::nullopt);
        b.update.set(std::nullopt);
        b.notice.set(std::nullopt);
        b.notice_bar.set(false);
    }
}

}  // namespace

// The close tests run this executable as their window process; run_child never returns, and the
// check comes before InitGoogleTest so gtest never sees that flag.
int main(int argc, char** argv) {
    if (argc == 2 && desktop_kit::host_testing::is_child_flag(argv[1])) desktop_kit::host_testing::run_child(argv[1]);
    ::testing::InitGoogleTest(&argc, argv);
    // After the chrome's own environment (identity record, the recorder as the default editor), which GLib must
    // see before GTK starts.
    ::testing::AddGlobalTestEnvironment(new webui::gtk::testing::RealWindowEnvironment([] {
        // The window the tests share: kTitle for xdotool, kAppStyle as the page's head, and an
        // open_url that does nothing, so no link leaves the test.
        return webui::gtk::testing::RealWindow::Options{.window = {.title = kTitle,
                                                                   .width = 900,
                                                                   .height = 640,
                                                                   .head = kAppStyle,
                                                                   .open_url = [](const std::string&) {}}};
    }));
    return RUN_ALL_TESTS();
}
