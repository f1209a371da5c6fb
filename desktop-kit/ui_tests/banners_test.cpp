// The banner strip: every state of the update banner, notices with and without their link, the notice bar and what
// its buttons store, the version events, and hostile texts shown as text.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "desktop-kit/ui_tests/support.hpp"

namespace banners = desktop_kit::ui::banners;
namespace self_update = desktop_kit::self_update;
namespace fs = std::filesystem;

namespace {

// The version fills the first field and, prefixed with v, the second. The last field is left
// empty.
desktop_kit::update_check::UpdateInfo offer(std::string version = "0.2.0") {
    return {version, "v" + version, "https://orvane.example/downloads/veltrano/Veltrano.dmg?src=updater", ""};
}

// Joins only the direct text children of n. Text inside nested elements is not included.
std::string label_of(const webui::memory::DomNode* n) {
    std::string out;
    for (const auto* c : n->children)
        if (c->type == webui::memory::DomNode::Type::Text) out += c->text;
    return out;
}

// Mounts Strip over its own BannerState. A test sets the signals in st, then calls h.settle() to
// render them. held keeps the signal that mount returns.
struct StripFixture {
    webui::memory::Harness h;
    banners::BannerState st;
    std::shared_ptr<std::vector<std::string>> clicked = std::make_shared<std::vector<std::string>>();
    webui::Signal<std::optional<banners::StripProps>> held;
    explicit StripFixture(banners::BannersProps props = {}) {
        held = desktop_kit::testing::mount(h, banners::Strip, banners::StripProps{st, std::move(props)});
    }
    std::string text(const char* sel) { return h.page().text(sel); }
    // Lists each button under the banner in page order as "class:label", e.g.
    // "kit-banner-link:Download".
    std::vector<std::string> buttons(const char* banner) {
        std::vector<std::string> out;
        for (const auto* b : h.page().query_all((std::string(banner) + " button").c_str()))
            out.push_back(*b->attr("class") + ":" + label_of(b));
        return out;
    }
};

// Each row sets the stage, install error and can_install, and gives the expected text and buttons.
// Sizes show in decimal megabytes, rounded to one decimal: 12'960'000 bytes gives 13.0 and
// 1'250'000 gives 1.2. No buttons show while a stage runs. After an error, can_install picks the
// link: Install & restart when true, Download when false.
TEST(UpdateBanner, EveryStateWithItsTextAndButtons) {
    using Stage = self_update::Stage;
    const std::vector<std::string> install = {"kit-banner-link:Install & restart", "kit-banner-close:×"};
    const std::vector<std::string> download = {"kit-banner-link:Download", "kit-banner-close:×"};
    const struct {
        std::optional<Stage> stage;
        std::optional<std::string> error;
        bool can_install;
        const char* text;
        std::vector<std::string> buttons;
    } cases[] = {
        {std::nullopt, std::nullopt, false, "Veltrano 0.2.0 is available (you have 0.1.48).", download},
        {std::nullopt, std::nullopt, true, "Veltrano 0.2.0 is available (you have 0.1.48).", install},
        {Stage(self_update::Downloading{0}), std::nullopt, true, "Downloading Veltrano 0.2.0… 0.0 MB", {}},
        {Stage(self_update::Downloading{1'250'000}), std::nullopt, true, "Downloading Veltrano 0.2.0… 1.2 MB", {}},
        {Stage(self_update::Downloading{12'960'000}), std::nullopt, true, "Downloading Veltrano 0.2.0… 13.0 MB", {}},
        {Stage(self_update::Verifying{}), std::nullopt, true, "Checking the download of Veltrano 0.2.0…", {}},
        {Stage(self_update::Installing{}), std::nullopt, true, "Installing Veltrano 0.2.0: it restarts in a moment.",
         {}},
        {std::nullopt, "the download's checksum does not match", true,
         "Couldn't install Veltrano 0.2.0: the download's checksum does not match.", install},
        {std::nullopt, "no network", false, "Couldn't install Veltrano 0.2.0: no network.", download},
    };
    // Each row gets a new fixture, so no signal value carries over from the row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StripFixture f;
        f.st.update.set(offer());
        f.st.stage.set(c.stage);
        f.st.install_error.set(c.error);
        f.st.can_install.set(c.can_install);
        f.h.settle();
        EXPECT_EQ(f.text(".kit-banners .kit-banner .kit-banner-text"), c.text);
        EXPECT_EQ(f.text(".kit-banner-text strong"), "0.2.0");
        // The class "kit-banner" alone marks the update banner. Notices also carry kit-notice.
        EXPECT_EQ(f.h.page().attr(".kit-banners > .kit-banner", "class"), "kit-banner");
        EXPECT_EQ(f.h.page().attr(".kit-banners > .kit-banner", "role"), "status");
        EXPECT_EQ(f.buttons(".kit-banners > .kit-banner"), c.buttons);
    }
}

// An install error with no offer renders no banner. Only the strip's style element remains.
TEST(UpdateBanner, AnInstallErrorWithoutAnOfferShowsNothing) {
    StripFixture f;
    f.st.install_error.set("it broke");
    f.h.settle();
    EXPECT_EQ(f.h.page().count(".kit-banner"), 0u);
    EXPECT_EQ(f.h.page().count("style"), 1u);
}

TEST(UpdateBanner, ButtonsTitlesAndHide) {
    StripFixture f;
    f.st.update.set(offer());
    f.st.can_install.set(true);
    f.h.settle();
    EXPECT_EQ(f.h.page().attr(".kit-banner-link", "title"),
              "Download 0.2.0, check it, install it in place of this version and restart Veltrano");
    EXPECT_EQ(f.h.page().attr(".kit-banner-close", "title"), "Hide until the next launch");
    EXPECT_EQ(f.h.page().attr(".kit-banner-close", "aria-label"), "Hide the update notice");
    f.h.click(".kit-banner-close");
    EXPECT_EQ(f.h.page().count(".kit-banner"), 0u);
    EXPECT_EQ(f.st.update.peek(), std::nullopt);
}

// The temporary home keeps any telemetry write inside the test. When on_update_clicked is given,
// the handler gets the version and no events.jsonl appears, even though report_updates is true.
TEST(UpdateBanner, DownloadOpensTheAddressAndCallsTheHandlerInsteadOfTheEvent) {
    base::testing::TempHome home;
    auto clicked = std::make_shared<std::vector<std::string>>();
    banners::BannersProps props{.report_updates = true,
                                .on_update_clicked = webui::Callback<std::string>(
                                    [clicked](std::string v) { clicked->push_back(std::move(v)); })};
    StripFixture f(props);
    f.st.update.set(offer());
    f.h.settle();
    f.h.click(".kit-banner-link");
    EXPECT_EQ(*clicked, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(f.h.opened_urls(), std::vector<std::string>{offer().url});
    EXPECT_EQ(f.text(".kit-banner-text"), "Veltrano 0.2.0 is available (you have 0.1.48).") << "nothing else changes";
    // dir() may be empty, so the existence check runs only when it has a value.
    EXPECT_FALSE(desktop_kit::telemetry::dir() && fs::exists(*desktop_kit::telemetry::dir() / "events.jsonl"));
}

// With no address there is only the close button. An address without link text shows a link
// labelled Open. With link text, that text is the label.
TEST(NoticeBanner, LinkOnlyWithAnAddressAndOpenWithoutLinkText) {
    const struct {
        std::optional<std::string> url;
        std::optional<std::string> link_text;
        std::vector<std::string> buttons;
    } cases[] = {
        {std::nullopt, std::nullopt, {"kit-banner-close:×"}},
        {"https://orvane.example/news", std::nullopt, {"kit-banner-link:Open", "kit-banner-close:×"}},
        {"https://orvane.example/news", "Read more", {"kit-banner-link:Read more", "kit-banner-close:×"}},
    };
    for (const auto& c : cases) {
        StripFixture f;
        // Fields in order: id, text, address, link text. The last one is left empty.
        f.st.notice.set(desktop_kit::notice::Notice{"n1", "Veltrano has news.", c.url, c.link_text, std::nullopt});
        f.h.settle();
        EXPECT_EQ(f.h.page().attr(".kit-banners > div", "class"), "kit-banner kit-notice");
        EXPECT_EQ(f.text(".kit-notice .kit-banner-text"), "Veltrano has news.");
        EXPECT_EQ(f.buttons(".kit-notice"), c.buttons);
        EXPECT_EQ(f.h.page().attr(".kit-notice .kit-banner-close", "title"), "Don't show this message again");
        EXPECT_EQ(f.h.page().attr(".kit-notice .kit-banner-close", "aria-label"), "Dismiss the message");
        if (c.url) {
            f.h.click(".kit-notice .kit-banner-link");
            EXPECT_EQ(f.h.opened_urls(), std::vector<std::string>{*c.url});
        }
    }
}

// The update banner comes first and the notice second. Dismissing hides the notice at once, while
// the file worker stores its id. drain() runs before dismissed_ids() is read.
TEST(NoticeBanner, DismissRemembersTheIdAndStacksUnderTheUpdate) {
    base::testing::TempHome home;
    StripFixture f;
    f.st.update.set(offer());
    f.st.notice.set(desktop_kit::notice::Notice{"n7", "News", std::nullopt, std::nullopt, std::nullopt});
    f.h.settle();
    const auto banners_now = f.h.page().query_all(".kit-banners > div");
    ASSERT_EQ(banners_now.size(), 2u);
    EXPECT_EQ(*banners_now[0]->attr("class"), "kit-banner");
    EXPECT_EQ(*banners_now[1]->attr("class"), "kit-banner kit-notice");
    f.h.click(".kit-notice .kit-banner-close");
    EXPECT_EQ(f.h.page().count(".kit-notice"), 0u);
    desktop_kit::file_worker::testing::drain();
    EXPECT_EQ(desktop_kit::notice::dismissed_ids(), std::vector<std::string>{"n7"});
}

// Markup placed in the version, the install error, the notice text and the link text is rendered
// as plain text. No img element is created, and each text equals the raw string.
TEST(Banners, HostileTextsAreText) {
    const std::string evil = "<img src=x onerror=alert(1)>";
    StripFixture f;
    f.st.update.set(offer(evil));
    f.st.install_error.set(evil);
    f.st.notice.set(desktop_kit::notice::Notice{"n", evil, "https://orvane.example/x", evil, std::nullopt});
    f.h.settle();
    EXPECT_EQ(f.h.page().count("img"), 0u);
    EXPECT_EQ(f.text(".kit-banner-text strong"), evil);
    EXPECT_EQ(f.text(".kit-notice .kit-banner-text"), evil);
    EXPECT_EQ(f.text(".kit-notice .kit-banner-link"), evil);
}

// Each pass gets a fresh home. The first button (OK) must store consent true and the second (Turn
// off) consent false.
TEST(ConsentBar, OkAndTurnOffStoreTheChoice) {
    for (const bool ok : {true, false}) {
        base::testing::TempHome home;
        StripFixture f;
        f.st.notice_bar.set(true);
        f.h.settle();
        EXPECT_EQ(f.h.page().attr(".kit-consent", "class"), "kit-banner kit-consent");
        // The notice bar sits outside .kit-banners, not inside the strip.
        EXPECT_EQ(f.h.page().count(".kit-banners .kit-consent"), 0u) << "outside the strip";
        EXPECT_EQ(f.h.page().outer_html(".kit-consent .kit-banner-text"),
                  "<span class=\"kit-banner-text\"><strong>Veltrano shares anonymous usage statistics. </strong>"
                  "Whether it is installed and opened, and its version and operating system — never your files, "
                  "data, accounts or anything you type.</span>");
        EXPECT_EQ(f.buttons(".kit-consent"),
                  (std::vector<std::string>{"kit-banner-link:OK", "kit-banner-link:Turn off"}));
        f.h.click(ok ? ".kit-consent button:nth-of-type(1)" : ".kit-consent button:nth-of-type(2)");
        EXPECT_EQ(f.h.page().count(".kit-consent"), 0u);
        desktop_kit::file_worker::testing::drain();
        const auto dir = desktop_kit::telemetry::dir();
        ASSERT_TRUE(dir);
        auto state = base::files::read_file(*dir / "telemetry.json");
        ASSERT_TRUE(state) << state.error().to_string();
        auto json = base::json::parse(*state);
        ASSERT_TRUE(json);
        EXPECT_EQ((*json)["consent"], ok);
    }
}

// Holding the folder lock makes another process appear mid-save. The bar still closes at once, but
// the write waits until the lock is released and the worker is drained.
TEST(ConsentBar, TheChoiceWaitsForAnotherWindowOffTheWindowsThread) {
    base::testing::TempHome home;
    const auto dir = desktop_kit::telemetry::dir();
    ASSERT_TRUE(dir);
    desktop_kit::telemetry::save_state(*dir, {.informed = true});
    // The state saved first sets only informed, so "consent" reads null until the choice is
    // written. The lambda assumes the file exists and parses.
    const auto consent = [&] { return (*base::json::parse(*base::files::read_file(*dir / "telemetry.json")))["consent"]; };
    StripFixture f;
    f.st.notice_bar.set(true);
    f.h.settle();
    {
        // The lock is released at the closing brace of this block.
        auto other_window = base::files::lock_folder(*dir);  // mid-way through a save of its own
        ASSERT_TRUE(other_window);
        f.h.click(".kit-consent button:nth-of-type(2)");
        EXPECT_EQ(f.h.page().count(".kit-consent"), 0u) << "the window goes on at once";
        EXPECT_TRUE(consent().is_null()) << "the choice waits for the other window's save";
    }
    desktop_kit::file_worker::testing::drain();
    EXPECT_EQ(consent(), false);
}

}  // namespace
