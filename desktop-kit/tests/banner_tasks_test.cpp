// The strip's loops and install task in virtual time, with a manual wall clock and the scripted transport.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include "base/testing/eventually.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/telemetry.hpp"
#include "desktop-kit/src/ui/banner_tasks.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

namespace banners = desktop_kit::ui::banners;
namespace uc = desktop_kit::update_check;
namespace telemetry = desktop_kit::telemetry;
using namespace std::chrono_literals;

std::string feed(const std::string& version) {
    return R"({"version":")" + version + R"(","platforms":{"linux":{"x86_64":{"url":"https://d.example/v.tar.gz","sha256":"ab"}}}})";
}

class BannerTasks : public ::testing::Test {
protected:
    void SetUp() override {
        transport_ = &kit_test::name_app();
        for (const char* name : {"DISABLE_UPDATE_CHECK", "ORVANE_UPDATE_URL", "DO_NOT_TRACK", "ORVANE_NO_TELEMETRY",
                                 "VELTRANO_NO_TELEMETRY"}) {
            ::unsetenv(name);
        }
        telemetry::testing::reset_process_state();
    }
    void TearDown() override { telemetry::testing::reset_process_state(); }
    // Moves virtual time on and waits for the requests the move started on worker threads.
    void advance(webui::memory::Harness& h, webui::Duration by, std::size_t requests_expected) {
        h.advance(by);
        ASSERT_TRUE(kit_test::settle_until(h, [&] { return transport_->count() >= requests_expected; }));
    }
    // Waits until the task has taken what came back and sleeps again: time moved on before that would move its next
    // wake-up on with it.
    static void asleep(webui::memory::Harness& h) {
        ASSERT_TRUE(kit_test::settle_until(h, [&] { return h.loop().pending_timers() > 0; }));
    }

    base::testing::TempHome home_;
    kit_test::ScriptedTransport* transport_ = nullptr;
    base::ManualClock clock_;
};

TEST_F(BannerTasks, UpdateLoopOffersEachVersionOnceAndChecksDaily) {
    std::atomic<int> feed_version{49};
    transport_->script([&](const kit_test::Outgoing&) {
        return kit_test::Response{feed("0.1." + std::to_string(feed_version.load())), 200};
    });
    webui::memory::Harness h;
    webui::Signal<std::optional<uc::UpdateInfo>> update(std::nullopt);
    webui::Signal<bool> can_install(true);
    auto offered = std::make_shared<std::vector<std::string>>();
    webui::Callback<std::string> on_offered([offered](std::string version) { offered->push_back(version); });
    kit_test::run_task(h, [=, this]() { return banners::update_check_loop(update, can_install, on_offered, true, clock_); });

    h.advance(2900ms);
    EXPECT_EQ(transport_->count(), 0u) << "nothing before 3 s";
    advance(h, 100ms, 1);
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return update.peek().has_value(); }));
    EXPECT_EQ(update.peek()->version, "0.1.49");
    EXPECT_EQ(update.peek()->url, "https://d.example/v.tar.gz?src=updater");
    EXPECT_FALSE(can_install.peek()) << "this test binary is no app bundle";
    EXPECT_EQ(*offered, std::vector<std::string>{"0.1.49"});
    EXPECT_FALSE(std::filesystem::exists(*telemetry::dir() / "events.jsonl")) << "the handler replaces the event";

    // The user hides it. Hourly wake-ups check nothing until a day of wall time has passed.
    update.set(std::nullopt);
    for (int hour = 1; hour <= 23; ++hour) {
        clock_.advance(1h);
        h.advance(1h);
    }
    EXPECT_EQ(transport_->count(), 1u);
    clock_.advance(1h);
    advance(h, 1h, 2);
    asleep(h);
    EXPECT_FALSE(update.peek()) << "the same version again stays hidden";
    EXPECT_EQ(offered->size(), 1u);

    // A day later a different version shows again; a wall clock set back also ends the wait at the next wake-up.
    feed_version = 50;
    clock_.advance(24h);
    advance(h, 1h, 3);
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return update.peek().has_value(); }));
    EXPECT_EQ(update.peek()->version, "0.1.50");
    EXPECT_EQ(*offered, (std::vector<std::string>{"0.1.49", "0.1.50"}));
    clock_.set_wall(clock_.wall_now() - 10s);
    advance(h, 1h, 4);
    EXPECT_EQ(transport_->count(), 4u);
}

TEST_F(BannerTasks, UpdateLoopRecordsTheEventOnlyWhenReporting) {
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{feed("0.2.0"), 200}; });
    telemetry::testing::set_login_env({});
    telemetry::save_state(*telemetry::dir(), {.consent = true});
    for (bool report : {false, true}) {
        webui::memory::Harness h;
        webui::Signal<std::optional<uc::UpdateInfo>> update(std::nullopt);
        webui::Signal<bool> can_install(false);
        kit_test::run_task(h, [=, this]() { return banners::update_check_loop(update, can_install, {}, report, clock_); });
        h.advance(3s);
        ASSERT_TRUE(kit_test::settle_until(h, [&] { return update.peek().has_value(); }));
        EXPECT_EQ(std::filesystem::exists(*telemetry::dir() / "events.jsonl"), report);
    }
}

TEST_F(BannerTasks, NoticeLoopFetchesOnceAt4Seconds) {
    transport_->script([](const kit_test::Outgoing& out) -> std::optional<kit_test::Response> {
        if (out.url.ends_with("/veltrano/notice.json")) return kit_test::Response{R"({"id":"n","text":"Hi {app}"})", 200};
        return std::nullopt;
    });
    webui::memory::Harness h;
    webui::Signal<std::optional<desktop_kit::notice::Notice>> notice(std::nullopt);
    kit_test::run_task(h, [=]() { return banners::notice_loop(notice); });
    h.advance(3900ms);
    EXPECT_EQ(transport_->count(), 0u);
    advance(h, 100ms, 1);
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return notice.peek().has_value(); }));
    EXPECT_EQ(notice.peek()->text, "Hi Veltrano");
    h.advance(48h);
    EXPECT_EQ(transport_->count(), 1u);
}

TEST_F(BannerTasks, StatisticsLoopShowsTheBarThenSendsAt10sAndEvery300s) {
    telemetry::testing::set_login_env({});
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{"", 204}; });
    // Informed before, no choice: sending is on and the bar shows again.
    telemetry::save_state(*telemetry::dir(), {.informed = true});
    {
        webui::memory::Harness h;
        webui::Signal<bool> bar(false);
        kit_test::run_task(h, [=]() { return banners::usage_statistics_loop(bar, false); });
        h.advance(1h);
        EXPECT_FALSE(bar.peek());
        EXPECT_EQ(transport_->count(), 0u);
        EXPECT_FALSE(std::filesystem::exists(*telemetry::dir() / "events.jsonl")) << "nothing runs without reporting";
    }
    webui::memory::Harness h;
    webui::Signal<bool> bar(false);
    kit_test::run_task(h, [=, this]() { return banners::usage_statistics_loop(bar, true, clock_); });
    ASSERT_TRUE(kit_test::settle_until(h, [&] { return bar.peek(); }));
    h.advance(9900ms);
    EXPECT_EQ(transport_->count(), 0u);
    advance(h, 100ms, 1);
    ASSERT_TRUE(kit_test::settle_until(h, [&] {
        return !std::filesystem::exists(*telemetry::dir() / "events.jsonl");
    }));
    asleep(h);
    telemetry::record(telemetry::UpdateClicked{"0.2.0"}, clock_);
    h.advance(299s);
    EXPECT_EQ(transport_->count(), 1u);
    advance(h, 1s, 2);
}

TEST_F(BannerTasks, AnInstallThatCannotRunSetsTheErrorAndClearsTheStage) {
    webui::memory::Harness h;
    webui::Signal<std::optional<desktop_kit::self_update::Stage>> stage(desktop_kit::self_update::Downloading{0});
    webui::Signal<std::optional<std::string>> error(std::nullopt);
    auto installed = std::make_shared<bool>(false);
    uc::UpdateInfo offer{"0.2.0", "", "https://orvane.example/Veltrano.dmg", "ab"};
    kit_test::run_task(h, [=]() { return banners::install_task(offer, stage, error, [installed] { *installed = true; }); });
    // Virtual time moves on while the install's steps run on other threads, for as long as they take.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!error.peek() && std::chrono::steady_clock::now() < give_up) {
        h.advance(200ms);
        h.wait_for_other_threads(20ms);
    }
    EXPECT_EQ(error.peek(), "this copy can't update itself");
    EXPECT_FALSE(stage.peek());
    EXPECT_FALSE(*installed);
}

TEST_F(BannerTasks, NobodyWaitsOnTheKit) {
    // A login shell that takes 3 s and a site that never answers: the page renders at once and clicks are handled.
    std::ofstream(home_.path() / "slow-shell") << "#!/bin/sh\nsleep 3\n";
    std::filesystem::permissions(home_.path() / "slow-shell", std::filesystem::perms::owner_all);
    const char* old_shell = std::getenv("SHELL");
    const std::string saved = old_shell ? old_shell : "";
    ::setenv("SHELL", (home_.path() / "slow-shell").c_str(), 1);
    auto release = std::make_shared<std::atomic<bool>>(false);
    transport_->script([release](const kit_test::Outgoing&) -> std::optional<kit_test::Response> {
        while (!release->load()) std::this_thread::sleep_for(5ms);
        return std::nullopt;
    });
    webui::memory::Harness h;
    webui::Signal<std::optional<uc::UpdateInfo>> update(std::nullopt);
    webui::Signal<bool> can_install(false), bar(false);
    webui::Signal<std::optional<desktop_kit::notice::Notice>> notice(std::nullopt);
    auto clicks = std::make_shared<int>(0);
    kit_test::run_tasks(h,
                        {[=, this]() { return banners::update_check_loop(update, can_install, {}, true, clock_); },
                         [=]() { return banners::notice_loop(notice); },
                         [=, this]() { return banners::usage_statistics_loop(bar, true, clock_); }},
                        clicks);
    h.advance(5s);  // the check and the notice fetch are now waiting on the site, the shell on its sleep
    // Both requests are in the transport before it is released, so none of them reaches the next test's.
    ASSERT_TRUE(base::testing::eventually([&] { return transport_->count() == 2; }));
    EXPECT_EQ(h.page().text("button"), "clicked 0");
    h.click("button");
    h.click("button");
    EXPECT_EQ(*clicks, 2);
    EXPECT_EQ(h.page().text("button"), "clicked 2");
    release->store(true);
    if (saved.empty()) ::unsetenv("SHELL");
    else ::setenv("SHELL", saved.c_str(), 1);
}

}  // namespace
