// Notices: reading, choosing for this app, fetching with fallback, and the shared dismissed list.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/browser.hpp"
#include "desktop-kit/src/notice.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

namespace notice = desktop_kit::notice;

TEST(Notice, ReadingAndChoosing) {
    const auto full = notice::parse(
        R"({"id":"n1","text":"{app} has news for {app}","url":"https://x.example","link_text":null,"apps":["veltrano"],"extra":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->url, "https://x.example");
    EXPECT_FALSE(full->link_text);
    // parse refuses each of these: a missing id, a repeated key, a text that is not a string, apps
    // that is not a list of strings, trailing content, and a top-level array.
    for (const char* bad : {R"({"text":"t"})", R"({"id":"n","text":"t","id":"m"})", R"({"id":"n","text":5})",
                            R"({"id":"n","text":"t","apps":"veltrano"})", R"({"id":"n","text":"t","apps":[1]})",
                            R"({"id":"n","text":"t"} x)", R"(["n"])"}) {
        EXPECT_FALSE(notice::parse(bad)) << bad;
    }
    // for_app takes the app's id, its display name and the dismissed ids. It replaces each {app}
    // in the text with the display name.
    const auto shown = notice::for_app(*full, "veltrano", "Veltrano", {});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, "Veltrano has news for Veltrano");
    // A notice whose id is in the dismissed list is not shown.
    EXPECT_FALSE(notice::for_app(*full, "veltrano", "Veltrano", {"n0", "n1"}));
    EXPECT_FALSE(notice::for_app(*full, "Veltrano", "Veltrano", {})) << "letter case counts";
    auto nobody = *full;
    // An empty apps list matches no app, while an absent one, reset below, matches every app.
    nobody.apps = std::vector<std::string>{};
    EXPECT_FALSE(notice::for_app(nobody, "veltrano", "Veltrano", {}));
    auto everyone = *full;
    everyone.apps.reset();
    EXPECT_TRUE(notice::for_app(everyone, "other", "Other", {}));
}

TEST(Notice, OutsideTextsAreCapped) {
    // A huge text full of escape sequences reaches the banner capped, as text without control characters.
    const std::string noisy = "\\u001b[2J\\u0007" + std::string(100'000, 'x');
    const auto read = notice::parse(R"({"id":"n","text":")" + noisy + R"(","url":"https://x.example","link_text":")" +
                                    noisy + R"("})");
    ASSERT_TRUE(read);
    for (const std::string& shown : {read->text, *read->link_text}) {
        EXPECT_LT(shown.size(), 400u);
        EXPECT_TRUE(shown.ends_with("\u2026")) << "cut, and seen to be cut";
        EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos);
    }
    // parse leaves {app} alone, and only for_app replaces it.
    EXPECT_EQ(notice::parse(R"({"id":"n","text":"{app} news"})")->text, "{app} news") << "short texts stay whole";
}

TEST(Notice, AnAddressTooLongForTheWebIsNoLink) {
    // The fixed prefix is 18 bytes, so longest is exactly max_url_bytes long, and adding one more
    // byte goes over.
    const std::string longest = "https://x.example/" + std::string(desktop_kit::browser::max_url_bytes - 18, 'a');
    for (const auto& [url, linked] : {std::pair{longest, true}, std::pair{longest + "a", false}}) {
        const auto read = notice::parse(R"({"id":"n","text":"t","link_text":"More","url":")" + url + R"("})");
        ASSERT_TRUE(read) << url.size();
        // An address over the bound drops only the link, and the notice and its text remain.
        EXPECT_EQ(read->url, linked ? std::optional<std::string>(url) : std::nullopt) << url.size();
        EXPECT_EQ(read->text, "t");
    }
}

class NoticeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        transport_ = &kit_test::name_app();
        ::unsetenv("DISABLE_UPDATE_CHECK");
    }
    // Runs one fetch on a fresh memory harness. The result is shared with the task and wrapped
    // twice, so an unfinished fetch (outer empty) differs from one that found no notice (inner
    // empty). Both are returned as nullopt.
    std::optional<notice::Notice> fetch_once() {
        webui::memory::Harness h;
        auto result = std::make_shared<std::optional<std::optional<notice::Notice>>>();
        kit_test::run_task(h, [result]() -> webui::Task<> { *result = co_await notice::fetch(); });
        EXPECT_TRUE(kit_test::settle_until(h, [&] { return result->has_value(); }));
        return result->value_or(std::nullopt);
    }
    // The missing-file text differs from any list dismiss writes, so a comparison tells the two
    // apart.
    std::string list_text() { return base::files::read_file(*notice::dismissed_path()).value_or("<missing>"); }

    base::testing::TempHome home_;
    kit_test::ScriptedTransport* transport_ = nullptr;
};

TEST_F(NoticeFiles, OwnFileFirstThenTheSharedOne) {
    const std::string own = "https://orvane.example/downloads/veltrano/notice.json";
    const std::string shared = "https://orvane.example/downloads/notice.json";
    // Every address but the shared file answers 404, so the fetch must fall back to the shared
    // file.
    transport_->script([&](const kit_test::Outgoing& out) -> std::optional<kit_test::Response> {
        if (out.url == shared) return kit_test::Response{R"({"id":"all","text":"For all"})", 200};
        return kit_test::Response{"not found", 404};
    });
    auto got = fetch_once();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, "all");
    auto sent = transport_->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].url, own);
    EXPECT_EQ(sent[1].url, shared);
    EXPECT_EQ(sent[0].user_agent, "veltrano/0.1.48 (notice)");

    // The own file names other apps: nothing, and the shared file is not asked.
    transport_->script([&](const kit_test::Outgoing& out) -> std::optional<kit_test::Response> {
        if (out.url == own) return kit_test::Response{R"({"id":"o","text":"t","apps":["sibling"]})", 200};
        return kit_test::Response{R"({"id":"all","text":"For all"})", 200};
    });
    // The own file names only another app, so the fetch gives nothing after a single request.
    EXPECT_FALSE(fetch_once());
    EXPECT_EQ(transport_->count(), 1u);

    // Dismissed in another app of the maker.
    std::filesystem::create_directories(notice::dismissed_path()->parent_path());
    // A dismissed list holding all, as another app could leave it, hides the shared notice.
    std::ofstream(*notice::dismissed_path()) << R"(["all"])";
    transport_->script([&](const kit_test::Outgoing& out) -> std::optional<kit_test::Response> {
        if (out.url == shared) return kit_test::Response{R"({"id":"all","text":"For all"})", 200};
        return std::nullopt;
    });
    EXPECT_FALSE(fetch_once());

    std::filesystem::remove(*notice::dismissed_path());
    ::setenv("DISABLE_UPDATE_CHECK", "", 1);
    transport_->script([](const kit_test::Outgoing&) { return kit_test::Response{R"({"id":"x","text":"t"})", 200}; });
    EXPECT_FALSE(fetch_once());
    EXPECT_EQ(transport_->count(), 0u);
    ::unsetenv("DISABLE_UPDATE_CHECK");
}

TEST_F(NoticeFiles, ADismissedListOverItsCapReadsAsEmptyAndIsNeverReplaced) {
    std::filesystem::create_directories(notice::dismissed_path()->parent_path());
    // One id filling the file to the cap, then one byte more.
    const std::string id(notice::max_dismissed_bytes - 4, 'd');
    std::ofstream(*notice::dismissed_path()) << "[\"" << id << "\"]";
    EXPECT_EQ(notice::dismissed_ids(), std::vector<std::string>{id});
    // One more d puts the file over the cap, and the list reads as empty.
    std::ofstream(*notice::dismissed_path()) << "[\"" << id << "d\"]";
    EXPECT_TRUE(notice::dismissed_ids().empty());
    // What the cap refuses may still be every app's list: a dismissal leaves it whole.
    const auto stamp = base::files::stamp(*notice::dismissed_path());
    // dismiss leaves a file over the cap as it was: same stamp and same size of the cap plus one.
    notice::dismiss("new");
    EXPECT_EQ(base::files::stamp(*notice::dismissed_path()), stamp);
    EXPECT_EQ(list_text().size(), notice::max_dismissed_bytes + 1);
}

TEST_F(NoticeFiles, DismissedListByteForByte) {
    EXPECT_TRUE(notice::dismissed_ids().empty());
    notice::dismiss("a");
    EXPECT_EQ(list_text(), R"(["a"])");
    notice::dismiss("b\"c");
    EXPECT_EQ(list_text(), R"(["a","b\"c"])");
    const auto stamp = base::files::stamp(*notice::dismissed_path());
    // Dismissing an id already in the list writes nothing.
    notice::dismiss("a");
    EXPECT_EQ(list_text(), R"(["a","b\"c"])");
    EXPECT_EQ(base::files::stamp(*notice::dismissed_path()), stamp) << "an id already there leaves the file untouched";
    // A file that is not a JSON array reads as empty, and the next dismiss replaces it with a list
    // of just the new id.
    std::ofstream(*notice::dismissed_path()) << R"({"a":1})";
    EXPECT_TRUE(notice::dismissed_ids().empty());
    notice::dismiss("z");
    EXPECT_EQ(list_text(), R"(["z"])");
    // A regular file where the kit's folder belongs: nothing written, nothing thrown.
    std::filesystem::remove_all(home_.path() / ".local/share/orvane");
    std::ofstream(home_.path() / ".local/share/orvane") << "in the way";
    // dismiss returns quietly here, and the list still reads as empty.
    notice::dismiss("q");
    EXPECT_TRUE(notice::dismissed_ids().empty());
}

}  // namespace
