// Version reading, the feed and the choice of download, and the check through the scripted transport.

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop-kit/src/browser.hpp"
#include "desktop-kit/src/update_check.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

namespace uc = desktop_kit::update_check;
constexpr std::string_view page = "https://orvane.example/en/apps/veltrano";

std::string feed(std::string_view version, std::string_view platforms) {
    return "{\"version\":\"" + std::string(version) + "\",\"tag\":\"t1\",\"platforms\":" + std::string(platforms) + "}";
}

// Each case asks whether a is newer than b. The table expects one or more lowercase leading "v"s
// to be skipped and a "+build" suffix to be ignored. Parts compare as numbers, so "0.10.0" beats
// "0.9.9". An uppercase V, a trailing space, an empty or signed inner part, a two-part version, or
// a part above 4294967295 makes a unreadable, so it is not newer. A "-" pre-release suffix makes
// neither side win, and an unreadable b also gives false.
TEST(UpdateCheck, VersionReading) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"v0.1.49", "0.1.48", true},   {"vv0.1.49", "0.1.48", true}, {"0.1.48", "0.1.48", false},
        {"0.2", "0.1.48", false},      {"1.0.0-beta", "1.0.0", false}, {"1.0.0", "1.0.0-rc1", false},
        {"0.1.49 ", "0.1.48", false},  {"V0.1.49", "0.1.48", false}, {"1.2.3.4", "1.2.2", true},
        {"+1.2.3", "1.2.2", true},     {"1.2.+3", "1.2.2", false},   {"1..3", "0.0.1", false},
        {"1.2.", "0.0.1", false},      {"4294967295.0.0", "1.0.0", true}, {"4294967296.0.0", "1.0.0", false},
        {"1.2.3+build7", "1.2.2", true}, {"0.10.0", "0.9.9", true},   {"0.2.0", "x", false},
        {"1.-2.3", "0.0.0", false},
    };
    // Streaming the pair into the assertion names the failing case in the gtest output.
    for (const auto& c : cases) EXPECT_EQ(uc::is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Every feed is one step ahead of 0.1.48, so an offer must always come back, and only the chosen
// url and sha256 differ between cases.
TEST(UpdateCheck, ArtifactChoice) {
    struct Case {
        const char* os;
        const char* arch;
        const char* platforms;
        std::string url;
        std::string sha;
    };
    // Expected choices: on macOS a "dmg" entry wins over the arch key, and on Linux "appimage"
    // beats "deb" and "tarball". "universal" is taken alone but not when another architecture is
    // listed. Keys such as "app-x86_64" and "arm64" match by architecture. An empty url, an
    // unknown OS, or an OS absent from the feed leads to the page. An existing query still gets
    // "?src=updater" appended. A repeated architecture key keeps the later entry, unlike the
    // repeated keys rejected in BadFeedsOfferNothing.
    const Case cases[] = {
        {"macos", "x86_64", R"({"macos":{"x86_64":{"url":"u1"},"dmg":{"url":"u2","sha256":"AB"}}})", "u2?src=updater", "AB"},
        {"linux", "x86_64", R"({"linux":{"deb":{"url":"d"},"tarball":{"url":"t"},"appimage":{"url":"a"}}})", "a?src=updater", ""},
        {"linux", "x86_64", R"({"linux":{"universal":{"url":"u"}}})", "u?src=updater", ""},
        {"linux", "x86_64", R"({"linux":{"aarch64":{"url":"a"},"universal":{"url":"u"}}})", std::string(page), ""},
        {"linux", "x86_64", R"({"linux":{"app-amd64":{"url":"amd"},"app-x86_64":{"url":"x86"}}})", "x86?src=updater", ""},
        {"linux", "aarch64", R"({"linux":{"x64":{"url":"x"},"arm64":{"url":"arm"}}})", "arm?src=updater", ""},
        {"linux", "riscv64", R"({"linux":{"riscv64":{"url":"r"},"other":{"url":"o"}}})", "r?src=updater", ""},
        {"linux", "x86_64", R"({"linux":{"x86_64":{"url":""}}})", std::string(page), ""},
        {"linux", "x86_64", R"({"linux":{"x86_64":{"url":"q?a=1"}}})", "q?a=1?src=updater", ""},
        {"linux", "x86_64", R"({"linux":{"x86_64":{"url":"first"},"x86_64":{"url":"later"}}})", "later?src=updater", ""},
        {"beos", "x86_64", R"({"linux":{"x86_64":{"url":"x"}}})", std::string(page), ""},
        {"linux", "x86_64", R"({"macos":{"dmg":{"url":"x"}}})", std::string(page), ""},
    };
    for (const auto& c : cases) {
        const auto offer = uc::newer_than(feed("0.1.49", c.platforms), "0.1.48", c.os, c.arch, page);
        ASSERT_TRUE(offer) << c.platforms;
        EXPECT_EQ(offer->url, c.url) << c.platforms;
        EXPECT_EQ(offer->sha256, c.sha) << c.platforms;
        EXPECT_EQ(offer->version, "0.1.49");
        EXPECT_EQ(offer->tag, "t1");
    }
}

// Each text must give no offer: a missing or non-string version, a duplicate version, a non-string
// tag, non-object platforms, an entry without url, a duplicate url or platform key, a non-string
// sha256, trailing text, or text that is not JSON.
TEST(UpdateCheck, BadFeedsOfferNothing) {
    const char* bad[] = {
        R"({"tag":"x"})",
        R"({"version":1})",
        R"({"version":"0.2.0","version":"0.3.0"})",
        R"({"version":"0.2.0","tag":5})",
        R"({"version":"0.2.0","platforms":[]})",
        R"({"version":"0.2.0","platforms":{"linux":{"x86_64":{"sha256":"ab"}}}})",
        R"({"version":"0.2.0","platforms":{"linux":{"x86_64":{"url":"a","url":"b"}}}})",
        R"({"version":"0.2.0","platforms":{"linux":{"x86_64":{"url":"a"}},"linux":{}}})",
        R"({"version":"0.2.0","platforms":{"linux":{"x86_64":{"url":"a","sha256":1}}}})",
        R"({"version":"0.2.0"} trailing)",
        "not json",
    };
    for (const char* text : bad) EXPECT_FALSE(uc::newer_than(text, "0.1.48", "linux", "x86_64", page)) << text;
    // An unknown top-level member is tolerated. A missing tag becomes empty, and missing platforms
    // fall back to the page.
    const auto no_tag = uc::newer_than(R"({"version":"0.2.0","other":{"x":1}})", "0.1.48", "linux", "x86_64", page);
    ASSERT_TRUE(no_tag);
    EXPECT_EQ(no_tag->tag, "");
    EXPECT_EQ(no_tag->url, page);
    // An unreadable running version gives no offer even when the feed itself is valid.
    EXPECT_FALSE(uc::newer_than(R"({"version":"0.2.0"})", "not a version", "linux", "x86_64", page));
}

TEST(UpdateCheck, TheShownTextsOfAnOfferAreCapped) {
    // A version that reads as 0.2.0 but carries 10 KB and escape sequences after its "-", and a tag like it.
    const std::string noisy = "0.2.0-\\u001b[2J" + std::string(10'000, 'x');
    const auto offer = uc::newer_than(R"({"version":")" + noisy + R"(","tag":")" + noisy + R"("})", "0.1.48",
                                      "linux", "x86_64", page);
    ASSERT_TRUE(offer);
    for (const std::string& shown : {offer->version, offer->tag}) {
        EXPECT_TRUE(shown.starts_with("0.2.0-")) << shown.substr(0, 40);
        EXPECT_LT(shown.size(), 400u);
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    }
}

TEST(UpdateCheck, AnArtifactAddressTooLongForTheWebLeadsToThePage) {
    const std::string longest = "https://d.example/" + std::string(desktop_kit::browser::max_url_bytes - 18, 'a');
    const auto offer_for = [](const std::string& url) {
        return uc::newer_than(feed("0.1.49", R"({"linux":{"x86_64":{"url":")" + url + R"(","sha256":"ab"}}})"),
                              "0.1.48", "linux", "x86_64", page);
    };
    const auto offered = offer_for(longest);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->url, longest + "?src=updater");
    // One byte over the limit drops the artifact: the url becomes the page and its sha256 is
    // cleared, yet the newer version is still offered.
    const auto too_long = offer_for(longest + "a");
    ASSERT_TRUE(too_long) << "a newer version is still offered";
    EXPECT_EQ(too_long->url, page);
    EXPECT_EQ(too_long->sha256, "");
    EXPECT_EQ(too_long->version, "0.1.49");
}

// The shared result lets the coroutine write after run_task returns. The outer optional separates
// "finished" from "finished with no offer". If settling times out, the EXPECT fails and nullopt is
// returned.
std::optional<uc::UpdateInfo> check_once() {
    webui::memory::Harness h;
    auto result = std::make_shared<std::optional<std::optional<uc::UpdateInfo>>>();
    kit_test::run_task(h, [result]() -> webui::Task<> { *result = co_await uc::check(); });
    EXPECT_TRUE(kit_test::settle_until(h, [&] { return result->has_value(); }));
    return result->value_or(std::nullopt);
}

// The 404 reply still yields an offer, so check reads the body whatever the status. The single
// request is expected to go to the default feed, with a user agent built from app name and version
// and a 5-second timeout.
TEST(UpdateCheck, CheckReadsAnyStatusAndHonoursTheSwitches) {
    auto& transport = kit_test::name_app();
    ::unsetenv("DISABLE_UPDATE_CHECK");
    ::unsetenv("ORVANE_UPDATE_URL");
    transport.script([](const kit_test::Outgoing&) {
        return kit_test::Response{feed("0.1.49", R"({"linux":{"x86_64":{"url":"https://d/v.tar.gz","sha256":"ab"}}})"), 404};
    });
    const auto offer = check_once();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->url, "https://d/v.tar.gz?src=updater");
    auto sent = transport.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://orvane.example/downloads/veltrano/latest/latest.json");
    EXPECT_EQ(sent[0].user_agent, "veltrano/0.1.48 (updater)");
    EXPECT_EQ(sent[0].timeout, std::chrono::seconds(5));

    ::setenv("ORVANE_UPDATE_URL", "https://elsewhere.example/feed?x=1", 1);
    EXPECT_TRUE(check_once());
    EXPECT_EQ(transport.requests().back().url, "https://elsewhere.example/feed?x=1");
    ::unsetenv("ORVANE_UPDATE_URL");

    ::setenv("DISABLE_UPDATE_CHECK", "", 1);
    transport.script([](const kit_test::Outgoing&) { return kit_test::Response{feed("0.1.49", "{}"), 200}; });
    EXPECT_FALSE(check_once());
    EXPECT_EQ(transport.count(), 0u);
    ::unsetenv("DISABLE_UPDATE_CHECK");

    // A transport that yields no response makes check return no offer.
    transport.script([](const kit_test::Outgoing&) { return std::nullopt; });
    EXPECT_FALSE(check_once());
}

}  // namespace
