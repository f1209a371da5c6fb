// The banner strip with the kit's services behind it: an offer from the update feed, the notice bar from the usage
// statistics, and an install started from the banner through the self-updater, in virtual time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/testing/eventually.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/self_update.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/ui/banners.hpp"
#include "desktop-kit/ui_tests/support.hpp"

namespace banners = desktop_kit::ui::banners;
namespace telemetry = desktop_kit::telemetry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string feed(const std::string& url, const std::string& sha256) {
    const std::string download = R"({"url":")" + url + R"(","sha256":")" + sha256 + R"("})";
    return R"({"version":"0.2.0","platforms":{"linux":{"x86_64":)" + download + R"(,"aarch64":)" + download + "}}}";
}

// Each test gets its own temporary home in home_, so the telemetry folder and its files start
// absent. SetUp and TearDown reset the process-wide hooks, which would otherwise carry over from
// one test to the next.
class MountedBanners : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears every variable that turns the update check off, points it at another feed, or
        // opts out of usage statistics. Without this, the environment the tests run in could hide
        // the banner or the notice bar.
        for (const char* name : {"DISABLE_UPDATE_CHECK", "ORVANE_UPDATE_URL", "DO_NOT_TRACK", "ORVANE_NO_TELEMETRY",
                                 "VELTRANO_NO_TELEMETRY"})
            ::unsetenv(name);
        // Telemetry keeps state for the whole process. Resetting it and passing an empty login
        // environment starts every test from the same state.
        telemetry::testing::reset_process_state();
        telemetry::testing::set_login_env({});
    }
    void TearDown() override {
        telemetry::testing::reset_process_state();
        // Removes the executable override and the canned feed answer, so the tests that follow see
        // the ordinary ones again.
        desktop_kit::self_update::testing::set_executable(std::nullopt);
        desktop_kit::testing::set_site_answer(std::nullopt);
    }
    // Moves virtual time on, then lets work on other threads (requests, files) come back.
    bool advance_until(webui::memory::Harness& h, webui::Duration by, const std::function<bool()>& done) {
        // Advances virtual time once, then polls for up to 30 s of real time. Each round waits 10
        // ms for other threads before checking done. It returns false on timeout, so the ASSERT
        // shows which step stalled. With by = 0s it only waits.
        h.advance(by);
        return base::testing::eventually(
            [&] {
                h.wait_for_other_threads(10ms);
                return done();
            },
            30s);
    }
    // Returns nullopt while telemetry.json is missing or unparsable, so a poll can call it before
    // the file worker has saved. It dereferences telemetry::dir() without checking it.
    std::optional<base::json::Json> telemetry_state() {
        auto text = base::files::read_file(*telemetry::dir() / "telemetry.json");
        if (!text) return std::nullopt;
        auto json = base::json::parse(*text);
        return json ? std::optional(*json) : std::nullopt;
    }

    base::testing::TempHome home_;
};

// In order: the notice bar appears within 3 s of virtual time, showing it stores informed, the
// offer banner follows, and on Linux the banner offers only Download. Clicking Turn off then
// stores consent false.
TEST_F(MountedBanners, AnOfferAndTheNoticeBarWhenReporting) {
    desktop_kit::testing::set_site_answer(feed("https://127.0.0.1:1/Veltrano-0.2.0.tar.gz", "ab"));
    webui::memory::Harness h;
    h.mount(webui::component(banners::Banners, banners::BannersProps{.report_updates = true}));
    ASSERT_TRUE(advance_until(h, 3s, [&] { return h.page().count(".kit-consent") == 1; })) << "the notice bar";
    // The file is read once for the presence check and again for the field. Either read can see a
    // different save.
    ASSERT_TRUE(advance_until(h, 0s, [&] { return telemetry_state() && (*telemetry_state())["informed"] == true; }))
        << "showing the bar marks the user informed";
    ASSERT_TRUE(advance_until(h, 0s, [&] { return h.page().count(".kit-banners .kit-banner") == 1; }));
    EXPECT_EQ(h.page().text(".kit-banners .kit-banner-text"), "Veltrano 0.2.0 is available (you have 0.1.48).");
    EXPECT_EQ(h.page().text(".kit-banners .kit-banner-link"), "Download") << "never installable on Linux";
    h.click(".kit-banners .kit-banner-link");
    // Clicking opens the feed's address with ?src=updater appended.
    EXPECT_EQ(h.opened_urls(), std::vector<std::string>{"https://127.0.0.1:1/Veltrano-0.2.0.tar.gz?src=updater"});

    // The second button is Turn off. drain() waits for the file worker's save before the state is
    // read back.
    h.click(".kit-consent button:nth-of-type(2)");
    EXPECT_EQ(h.page().count(".kit-consent"), 0u);
    desktop_kit::file_worker::testing::drain();
    EXPECT_EQ((*telemetry_state())["consent"], false);
}

// Consent is already saved as true, but report_updates = false. So no notice bar shows, and no
// events file is written even after a click and ten minutes of virtual time.
TEST_F(MountedBanners, WithoutReportingNoNoticeBarAndNoUsageEvents) {
    desktop_kit::testing::set_site_answer(feed("https://127.0.0.1:1/Veltrano-0.2.0.tar.gz", "ab"));
    telemetry::save_state(*telemetry::dir(), {.consent = true, .informed = true});
    webui::memory::Harness h;
    h.mount(webui::component(banners::Banners, banners::BannersProps{.report_updates = false}));
    ASSERT_TRUE(advance_until(h, 3s, [&] { return h.page().count(".kit-banners .kit-banner") == 1; }));
    h.click(".kit-banners .kit-banner-link");
    h.advance(10min);
    h.wait_for_other_threads(100ms);
    EXPECT_EQ(h.page().count(".kit-consent"), 0u);
    EXPECT_FALSE(fs::exists(*telemetry::dir() / "events.jsonl")) << "neither offered nor clicked was recorded";
}

TEST_F(MountedBanners, InstallAndRestartShowsTheDownloadThenTheFailureWithItsActionsAgain) {
    // A bundle this user owns stands in for the running app, so the offer can be installed in place; the download
    // address refuses the connection, so the install fails in its first step.
    const fs::path bundle = home_.path() / "Applications" / "Veltrano.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    { std::ofstream(bundle / "Contents" / "MacOS" / "veltrano") << "#!/bin/sh\n"; }
    // Makes the self-updater treat the script written above as the running app, inside a bundle
    // this user can write to.
    desktop_kit::self_update::testing::set_executable(bundle / "Contents" / "MacOS" / "veltrano");
    desktop_kit::testing::set_site_answer(
        feed("https://127.0.0.1:1/Veltrano-0.2.0.dmg",
             "0000000000000000000000000000000000000000000000000000000000000000"));
    // Shared, so the callback copy stored in the props and the test both reach the same vector.
    auto clicked = std::make_shared<std::vector<std::string>>();
    webui::memory::Harness h;
    h.mount(webui::component(
        banners::Banners,
        banners::BannersProps{.report_updates = true,
                              .on_update_clicked = webui::Callback<std::string>(
                                  [clicked](std::string v) { clicked->push_back(std::move(v)); })}));
    // The link reads Install & restart only once the updater finds it can install in place. Until
    // then it reads Download.
    ASSERT_TRUE(advance_until(h, 3s, [&] { return h.page().text(".kit-banners .kit-banner-link") == "Install & restart"; }));

    h.click(".kit-banners .kit-banner-link");
    // One click hands the offered version to the handler and starts the download, shown at 0 bytes
    // with no buttons.
    EXPECT_EQ(*clicked, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(h.page().text(".kit-banners .kit-banner-text"), "Downloading Veltrano 0.2.0… 0.0 MB");
    EXPECT_EQ(h.page().count(".kit-banners button"), 0u) << "no buttons while it runs";

    // Each poll round moves virtual time another 200 ms, so the failing download keeps progressing
    // while the test waits for the error text.
    ASSERT_TRUE(advance_until(h, 200ms, [&] {
        h.advance(200ms);
        return h.page().text(".kit-banners .kit-banner-text").starts_with("Couldn't install Veltrano 0.2.0: ");
    }));
    // After the failure, the install link and the close button come back.
    EXPECT_EQ(h.page().count(".kit-banners .kit-banner-link"), 1u);
    EXPECT_EQ(h.page().text(".kit-banners .kit-banner-link"), "Install & restart");
    EXPECT_EQ(h.page().count(".kit-banners .kit-banner-close"), 1u);
    EXPECT_EQ(*base::files::read_file(bundle / "Contents" / "MacOS" / "veltrano"), "#!/bin/sh\n")
        << "the installed app is untouched";
}

}  // namespace
