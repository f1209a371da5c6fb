// Self-update with real curl over HTTPS from a loopback server, stand-ins on PATH for the disk-image and signing tools,
// and the real swap script under /bin/sh.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/testing/eventually.hpp"
#include "base/testing/https_server.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/self_update.hpp"
#include "desktop-kit/src/ui/banner_tasks.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

namespace su = desktop_kit::self_update;
namespace fs = std::filesystem;

// A missing file reads as the text "<missing>", so a failed expectation prints a readable mismatch
// instead of failing on an empty optional.
std::string read(const fs::path& path) { return base::files::read_file(path).value_or("<missing>"); }

// Parent folders are made first, so callers can write deep bundle paths in one call. The
// executable mode gives the owner read, write and execute, and group and others read, which is
// enough for the scripts below to be started.
void write(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A bundle Name.app whose executable records that it was started, and whose team file the codesign stand-in reads.
void make_bundle(const fs::path& bundle, const std::string& version, const std::string& team) {
    // The version file is what later expectations read to tell the old bundle from the new one
    // after a swap.
    write(bundle / "Contents/version", version);
    // An empty team leaves no team file, and the codesign script then reports "TeamIdentifier=not
    // set".
    if (!team.empty()) write(bundle / "Contents/team", team);
    // The script writes started-<version> three levels above Contents/MacOS, next to the bundle in
    // its parent folder (for example apps/started-0.2.0), and the swap tests poll for that file.
    write(bundle / "Contents/MacOS/veltrano",
          "#!/bin/sh\necho " + version + " > \"$(dirname \"$0\")/../../../started-" + version + "\"\n", true);
}

// The URL cases keep the last path segment without query or fragment, and fall back to "update"
// for an empty name, a dot-leading name, or a name holding ':' or a backslash. The version cases
// accept dotted numbers with a dash suffix up to 20 characters, and reject 21 digits, '/', "..",
// spaces and '+'.
TEST(SelfUpdateNames, FileNamesAndVersions) {
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {{"https://x/dl/Veltrano-0.2.0.dmg?src=updater", "Veltrano-0.2.0.dmg"},
                          {"https://x/dl/a.dmg#frag", "a.dmg"},
                          {"https://x/dl/", "update"},
                          {"https://x/dl/.hidden.dmg", "update"},
                          {"https://x/dl/a:b.dmg", "update"},
                          {"https://x/dl/a\\b.dmg", "update"},
                          {"plain.dmg", "plain.dmg"}};
    for (const auto& c : cases) EXPECT_EQ(su::file_name(c.url), c.name) << c.url;
    for (const char* good : {"0.2.0", "1.0.0-rc.1", "12345678901234567890"}) EXPECT_TRUE(su::plain_version(good));
    for (const char* bad : {"", "0.2.0-x/../../x", "123456789012345678901", "0..2", "0.2 0", "0.2.0+b", "../x"}) {
        EXPECT_FALSE(su::plain_version(bad)) << bad;
    }
}

class SelfUpdate : public ::testing::Test {
protected:
    // Order matters: the bundles and image exist before the scripts are written, because the
    // hdiutil script embeds image_'s path and every script embeds the log path.
    void SetUp() override {
        kit_test::name_app();
        tools_ = root_ / "tools";
        apps_ = root_ / "apps";
        image_ = root_ / "image";
        tmp_ = root_ / "tmp";
        fs::create_directories(tmp_);
        bundle_ = apps_ / "Veltrano.app";
        make_bundle(bundle_, "0.1.48", "TEAM1");
        make_bundle(image_ / "Veltrano.app", "0.2.0", "TEAM1");
        // Stand-ins: hdiutil copies the fixture image into the mount point; ditto copies; codesign prints the team
        // from the bundle and fails verification for a bundle marked broken. Every call is logged.
        const std::string log = (root_ / "tools.log").string();
        // On attach the mount point is $7, because the install calls "attach -nobrowse -readonly
        // -noautoopen -quiet -mountpoint <dir>". Copying the image folder there stands for a
        // mount. A non-empty HDIUTIL_FAIL makes attach fail and print that text on stderr.
        write(tools_ / "hdiutil",
              "#!/bin/sh\necho \"hdiutil $*\" >> '" + log + "'\n"
              "if [ \"$1\" = attach ]; then\n"
              "  [ -n \"$HDIUTIL_FAIL\" ] && { echo \"$HDIUTIL_FAIL\" >&2; exit 1; }\n"
              "  mount=$7; /bin/cp -R '" + image_.string() + "'/. \"$mount\"/\nfi\nexit 0\n",
              true);
        // ditto copies $1 to $2. A non-empty DITTO_FAIL makes it fail with its value on stderr.
        write(tools_ / "ditto",
              "#!/bin/sh\necho \"ditto $*\" >> '" + log + "'\n"
              "[ -n \"$DITTO_FAIL\" ] && { echo \"$DITTO_FAIL\" >&2; exit 1; }\nexec /bin/cp -R \"$1\" \"$2\"\n",
              true);
        // With -d the bundle is $3, and the team is printed on stderr, where codesign prints its
        // details. Any other call is taken as "--verify --deep --strict <bundle>", so the bundle
        // is $4, and a Contents/broken file makes it fail.
        write(tools_ / "codesign",
              "#!/bin/sh\necho \"codesign $*\" >> '" + log + "'\n"
              "if [ \"$1\" = -d ]; then\n"
              "  if [ -f \"$3/Contents/team\" ]; then echo \"TeamIdentifier=$(/bin/cat \"$3/Contents/team\")\" >&2;\n"
              "  else echo 'TeamIdentifier=not set' >&2; fi\n  exit 0\nfi\n"
              "[ -f \"$4/Contents/broken\" ] && { echo 'invalid signature' >&2; exit 1; }\nexit 0\n",
              true);
        // The tools folder goes first, so the install's subprocesses find these scripts before any
        // system tool of the same name, while curl still comes from the rest of PATH.
        save("PATH", tools_.string() + ":" + std::string(std::getenv("PATH")));
        // The install's work folders land in tmp_, which work_folders_left inspects.
        save("TMPDIR", tmp_.string());
        // Real curl must trust the loopback server's certificate, which is issued by the test CA.
        save("CURL_CA_BUNDLE", base::testing::TestCa::trusted().ca_file().string());
        ::unsetenv("HDIUTIL_FAIL");
        ::unsetenv("DITTO_FAIL");
        // The install takes the bundle in apps_ as the running copy, so the swap targets it and
        // not the test binary.
        su::testing::set_executable(bundle_ / "Contents/MacOS/veltrano");

        // The body is 300,000 'd' bytes, not a real disk image. That is enough because the hdiutil
        // script ignores the downloaded file and copies image_ instead.
        server_.route("GET", "/Veltrano-0.2.0.dmg", {.body = image_bytes_, .content_type = "application/octet-stream"});
        // The digest is upper case and padded with spaces. A passing install therefore shows that
        // the comparison trims the digest and ignores case.
        offer_ = {.version = "0.2.0",
                  .tag = "v0.2.0",
                  .url = "https://localhost:" + std::to_string(server_.port()) + "/Veltrano-0.2.0.dmg?src=updater",
                  .sha256 = "  " + upper(sha(image_bytes_)) + " "};
    }
    // Clearing the executable override first leaves no later test pointing at this fixture's
    // deleted folders.
    void TearDown() override {
        su::testing::set_executable(std::nullopt);
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // An unset variable is recorded as nullopt, so TearDown unsets it rather than setting it
    // empty.
    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    static std::string sha(const std::string& bytes) {
        base::digest::Sha256 hash;
        hash.update(bytes);
        return hash.finish_hex();
    }
    static std::string upper(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    // Repeated reports of one stage are collapsed. Distinct values still each appear, for example
    // Downloading{0} followed by a later byte count.
    std::pair<std::optional<std::string>, std::vector<su::Stage>> install(const su::UpdateInfo& offer) {
        std::vector<su::Stage> stages;
        auto error = su::install(offer, [&](const su::Stage& stage) {
            if (stages.empty() || !(stages.back() == stage)) stages.push_back(stage);
        });
        return {error, stages};
    }
    // True while anything is left in TMPDIR, that is, a work folder the install did not remove.
    bool work_folders_left() const { return !fs::is_empty(tmp_); }

    base::testing::TempHome home_;
    base::testing::TempDir root_;
    fs::path tools_, apps_, image_, tmp_, bundle_;
    std::string image_bytes_ = std::string(300'000, 'd');
    // The server answers on loopback for the name localhost, with a certificate from the test CA.
    base::testing::HttpsServer server_{{"localhost"}};
    su::UpdateInfo offer_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The offer cases cover an empty digest, the http scheme, a non-.dmg name, an empty file name and
// bad versions. The scheme and the .dmg name are matched in any case.
TEST_F(SelfUpdate, WhatIsInstallable) {
    EXPECT_TRUE(su::installable(offer_));
    auto with = [&](auto change) {
        su::UpdateInfo offer = offer_;
        change(offer);
        return su::installable(offer);
    };
    EXPECT_FALSE(with([](su::UpdateInfo& o) { o.sha256.clear(); }));
    // Replacing the first five characters "https" with "http" leaves the rest of the URL as it
    // was.
    EXPECT_FALSE(with([](su::UpdateInfo& o) { o.url.replace(0, 5, "http"); }));
    EXPECT_FALSE(with([](su::UpdateInfo& o) { o.url = "https://localhost/Veltrano.tar.gz"; }));
    EXPECT_TRUE(with([](su::UpdateInfo& o) { o.url = "HTTPS://localhost/VELTRANO.DMG"; }));
    EXPECT_FALSE(with([](su::UpdateInfo& o) { o.url = "https://localhost/"; }));
    EXPECT_FALSE(with([](su::UpdateInfo& o) { o.version = "0.2.0-x/../../x"; }));
    EXPECT_FALSE(with([](su::UpdateInfo& o) { o.version = std::string(21, '1'); }));

    // Outside a bundle layout.
    write(root_ / "loose/veltrano", "#!/bin/sh\n", true);
    // A file outside any Name.app/Contents/MacOS layout cannot be swapped, so the offer is
    // refused.
    su::testing::set_executable(root_ / "loose/veltrano");
    EXPECT_FALSE(su::installable(offer_));
    write(root_ / "Other.App/Contents/MacOS/veltrano", "#!/bin/sh\n", true);
    su::testing::set_executable(root_ / "Other.App/Contents/MacOS/veltrano");
    EXPECT_FALSE(su::installable(offer_)) << "the extension must be app in lower case";
    su::testing::set_executable(bundle_ / "Contents/MacOS/veltrano");

    // A probe name planted as a link is never written through, and the offer is not installable.
    const fs::path probe = apps_ / (".update-probe-" + std::to_string(::getpid()));
    const fs::path elsewhere = root_ / "elsewhere";
    write(elsewhere, "keep");
    fs::create_symlink(elsewhere, probe);
    // A link at that name makes the check fail. The link's target keeps "keep" and the link itself
    // stays.
    EXPECT_FALSE(su::installable(offer_));
    EXPECT_EQ(read(elsewhere), "keep");
    EXPECT_TRUE(fs::is_symlink(probe));
    fs::remove(probe);
    // Once the link is gone the check passes and leaves no probe file behind.
    EXPECT_TRUE(su::installable(offer_));
    EXPECT_FALSE(fs::exists(probe));
}

// Each failure maps to a fixed sentence. Where a tool failed, its stderr follows in parentheses.
TEST_F(SelfUpdate, FailuresAndTheirTexts) {
    su::UpdateInfo bad_version = offer_;
    bad_version.version = "0.2.0-x/../../x";
    EXPECT_EQ(install(bad_version).first, "this copy can't update itself");

    su::UpdateInfo wrong_digest = offer_;
    // 64 zeros make a well-formed digest that cannot match, so the download completes and only
    // verification fails.
    wrong_digest.sha256 = std::string(64, '0');
    auto [error, stages] = install(wrong_digest);
    EXPECT_EQ(error, "the download doesn't match the published digest");
    ASSERT_GE(stages.size(), 2u);
    // The first report is Downloading with 0 bytes, and the last is Verifying. Installing is never
    // reached.
    EXPECT_EQ(stages.front(), su::Stage(su::Downloading{0}));
    EXPECT_EQ(stages.back(), su::Stage(su::Verifying{}));
    EXPECT_FALSE(work_folders_left());

    su::UpdateInfo missing = offer_;
    missing.url = "https://localhost:" + std::to_string(server_.port()) + "/Nothing.dmg";
    error = install(missing).first;
    ASSERT_TRUE(error);
    // The HTTP status is kept in the text, but curl's own "curl: " prefix is not.
    EXPECT_TRUE(error->starts_with("the download failed (")) << *error;
    EXPECT_NE(error->find("404"), std::string::npos) << *error;
    EXPECT_EQ(error->find("curl: "), std::string::npos) << *error;
    EXPECT_FALSE(work_folders_left());

    ::setenv("HDIUTIL_FAIL", "no mountable file systems", 1);
    EXPECT_EQ(install(offer_).first, "couldn't open the disk image (no mountable file systems)");
    ::unsetenv("HDIUTIL_FAIL");
    EXPECT_FALSE(work_folders_left());

    ::setenv("DITTO_FAIL", "disk full", 1);
    EXPECT_EQ(install(offer_).first, "couldn't copy the new version (disk full)");
    ::unsetenv("DITTO_FAIL");

    // The broken marker makes the verify call fail. The staged copy .Veltrano.app.update must be
    // removed afterwards.
    write(image_ / "Veltrano.app/Contents/broken", "");
    EXPECT_EQ(install(offer_).first, "the new version's signature doesn't hold");
    fs::remove(image_ / "Veltrano.app/Contents/broken");
    EXPECT_FALSE(fs::exists(apps_ / ".Veltrano.app.update"));

    // A different team, and then no team file at all (reported as "not set"), both count as signed
    // by someone else.
    write(image_ / "Veltrano.app/Contents/team", "TEAM2");
    EXPECT_EQ(install(offer_).first, "the new version is signed by someone else");
    fs::remove(image_ / "Veltrano.app/Contents/team");
    EXPECT_EQ(install(offer_).first, "the new version is signed by someone else");
    EXPECT_FALSE(fs::exists(apps_ / ".Veltrano.app.update"));

    // Only a link to an app, or an app in upper case: no app.
    fs::remove_all(image_);
    make_bundle(root_ / "real/Veltrano.app", "0.2.0", "TEAM1");
    fs::create_directories(image_);
    fs::create_directory_symlink(root_ / "real/Veltrano.app", image_ / "Veltrano.app");
    make_bundle(image_ / "Upper.APP", "0.2.0", "TEAM1");
    EXPECT_EQ(install(offer_).first, "the disk image holds no app");
    EXPECT_FALSE(work_folders_left());

    // curl missing from PATH.
    ::setenv("PATH", tools_.c_str(), 1);
    EXPECT_EQ(install(offer_).first, "couldn't start curl: No such file or directory");
    EXPECT_FALSE(work_folders_left());

    // Nothing of the installed app was touched on any of these paths.
    EXPECT_EQ(read(bundle_ / "Contents/version"), "0.1.48");
    // The record file is written only when a swap is handed over, so none of these failures leaves
    // one.
    EXPECT_FALSE(su::record_file() && fs::exists(*su::record_file()));
}

// The outcome of an install run on a thread of its own, or nullopt when it did not end within `patience` (it is left
// to end when the server goes at the end of the test).
std::optional<std::optional<std::string>> install_within(const su::UpdateInfo& offer, std::chrono::seconds patience,
                                                         std::stop_token stop = {}, su::DownloadLimits limits = {}) {
    // The promise is shared, so the detached thread can still set it after this function has
    // returned on a timeout.
    auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
    auto ended = outcome->get_future();
    // The lambda copies offer, stop and limits, so the thread never refers to this frame's values
    // once it has been given up on.
    std::thread([=] { outcome->set_value(su::install(offer, [](const su::Stage&) {}, stop, limits)); }).detach();
    if (ended.wait_for(patience) != std::future_status::ready) return std::nullopt;
    return ended.get();
}

// The limits cover three cases: a stall limit for a server that never sends, a byte cap for a
// server that never ends, and a stop token.
TEST_F(SelfUpdate, TheDownloadIsBoundedLikeEveryTransfer) {
    using namespace std::chrono_literals;
    const std::string base = "https://localhost:" + std::to_string(server_.port());
    server_.route("GET", "/Stalled.dmg", {.stall = true});
    server_.route("GET", "/Endless.dmg", {.content_type = "application/octet-stream", .endless_body = true});
    su::UpdateInfo stalled = offer_;
    stalled.url = base + "/Stalled.dmg";
    su::UpdateInfo endless = offer_;
    endless.url = base + "/Endless.dmg";

    // No byte for the stall limit: the download ends, and its work folder goes.
    auto outcome = install_within(stalled, 60s, {}, {.stall = 2s});
    ASSERT_TRUE(outcome) << "a stalled download hangs the install";
    ASSERT_TRUE(*outcome);
    EXPECT_TRUE((*outcome)->starts_with("the download failed")) << **outcome;
    EXPECT_FALSE(work_folders_left());

    // More bytes than the cap.
    outcome = install_within(endless, 60s, {}, {.max_bytes = 1'000'000});
    ASSERT_TRUE(outcome) << "an endless download never ends";
    ASSERT_TRUE(*outcome);
    EXPECT_TRUE((*outcome)->starts_with("the download failed")) << **outcome;
    EXPECT_FALSE(work_folders_left());

    // The banner went away: the install stops at its next look.
    std::stop_source stop;
    // The stalled route never sends a byte and no stall limit is passed here. Only the stop
    // requested after 300 ms can end the install.
    std::thread([stop]() mutable {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    }).detach();
    outcome = install_within(stalled, 30s, stop.get_token());
    ASSERT_TRUE(outcome) << "a stopped install goes on";
    EXPECT_EQ(*outcome, "the install was stopped");
    EXPECT_FALSE(work_folders_left());
}

// The banner's install task runs in a harness. Leaving the block destroys the harness, and the
// running download must then end and remove its work folder within 10 s.
TEST_F(SelfUpdate, AnInstallStopsWhenItsBannerGoes) {
    using namespace std::chrono_literals;
    server_.route("GET", "/Stalled.dmg", {.stall = true});
    su::UpdateInfo stalled = offer_;
    stalled.url = "https://localhost:" + std::to_string(server_.port()) + "/Stalled.dmg";
    {
        webui::memory::Harness h;
        webui::Signal<std::optional<su::Stage>> stage(su::Downloading{0});
        webui::Signal<std::optional<std::string>> error(std::nullopt);
        kit_test::run_task(h, [=] { return desktop_kit::ui::banners::install_task(stalled, stage, error, [] {}); });
        // A work folder in TMPDIR shows that the download had begun before the harness goes.
        ASSERT_TRUE(base::testing::eventually([&] { return work_folders_left(); })) << "the download is under way";
    }
    EXPECT_TRUE(base::testing::eventually([&] { return !work_folders_left(); }, 10s))
        << "the download goes on after its banner went";
}

TEST_F(SelfUpdate, ToolMessagesAreCappedOutsideText) {
    // ANSI escape codes plus 100,000 characters of stderr: the message must be cut to under 400
    // characters and hold no ESC byte.
    const std::string noisy = "\x1b[31mboom\x1b[0m " + std::string(100'000, 'x');
    ::setenv("HDIUTIL_FAIL", noisy.c_str(), 1);
    const auto error = install(offer_).first;
    ::unsetenv("HDIUTIL_FAIL");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("couldn't open the disk image (")) << error->substr(0, 200);
    EXPECT_LT(error->size(), 400u);
    EXPECT_EQ(error->find('\x1b'), std::string::npos);
}

TEST_F(SelfUpdate, InstallsInAHelperThatEndsAndTheScriptSwapsAndReopens) {
    // The helper is a fork of this test that installs and exits 0 on success, as the app does; it shares this test's
    // folders and reaches this test's server.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The fast style forks without running the binary again, so the child shares the fixture's
    // server, folders and environment. _Exit skips destructors, so the child does not remove the
    // fixture's folders. The exit code is 0 only without an error, with downloading first,
    // installing last and verifying exactly once.
    EXPECT_EXIT(
        {
            std::vector<std::string> seen;
            auto error = su::install(offer_, [&](const su::Stage& stage) {
                seen.push_back(std::holds_alternative<su::Downloading>(stage) ? "downloading"
                               : std::holds_alternative<su::Verifying>(stage) ? "verifying"
                                                                              : "installing");
            });
            const bool ordered = !seen.empty() && seen.front() == "downloading" && seen.back() == "installing" &&
                                 std::count(seen.begin(), seen.end(), "verifying") == 1;
            std::_Exit(!error && ordered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The helper is gone (reaped): the script swaps, cleans up and starts the new bundle's executable.
    ASSERT_TRUE(base::testing::eventually([&] { return fs::exists(apps_ / "started-0.2.0"); },
                                          std::chrono::seconds(60)));
    EXPECT_EQ(read(bundle_ / "Contents/version"), "0.2.0");
    EXPECT_FALSE(fs::exists(apps_ / ".Veltrano.app.update"));
    EXPECT_TRUE(base::testing::eventually([&] { return !work_folders_left(); }));
    // The swap names the old bundle with ".replaced-" along the way, and no such entry may be
    // left.
    for (const auto& entry : fs::directory_iterator(apps_)) {
        EXPECT_EQ(entry.path().filename().string().find(".replaced-"), std::string::npos) << entry.path();
    }
    // The record says which version was being installed; the new version reads it as done.
    ASSERT_TRUE(su::record_file());
    // The record holds the version that was being installed, followed by a newline.
    EXPECT_EQ(read(*su::record_file()), "0.2.0\n");
    const std::string log = read(root_ / "tools.log");
    EXPECT_NE(log.find("hdiutil attach -nobrowse -readonly -noautoopen -quiet -mountpoint"), std::string::npos) << log;
    EXPECT_NE(log.find("hdiutil detach -quiet -force"), std::string::npos) << log;
    EXPECT_NE(log.find("codesign --verify --deep --strict"), std::string::npos) << log;
}

TEST_F(SelfUpdate, TheScriptRestoresTheOldAppWhenTheMoveFailsAndTakesANewName) {
    const fs::path work = tmp_ / "work";
    const fs::path record = root_ / "record.txt";
    write(work / "download.dmg", "x");
    write(record, "0.2.0\n");
    // The script runs as sh -c with $0 set to "sh". Then follow, in order: a pid, the staged copy,
    // the destination, the current bundle, the work folder, the record and the executable's name.
    auto run_script = [&](const fs::path& staged, const fs::path& dest) {
        auto result = base::process::run({"/bin/sh", "-c", std::string(su::swap_script), "sh", "999999999",
                                          staged.string(), dest.string(), bundle_.string(), work.string(),
                                          record.string(), "veltrano"});
        ASSERT_TRUE(result && result->succeeded());
    };
    // No staged copy: the move fails, the old app goes back in place and the record gets the reason.
    run_script(apps_ / ".Veltrano.app.update", bundle_);
    EXPECT_EQ(read(bundle_ / "Contents/version"), "0.1.48");
    EXPECT_EQ(read(record), "0.2.0\nthe new version couldn't take the old one's place\n");
    EXPECT_FALSE(fs::exists(work));
    ASSERT_TRUE(base::testing::eventually([&] { return fs::exists(apps_ / "started-0.1.48"); }));

    // A new bundle of another name moves in under its own name, and the old one is deleted.
    make_bundle(apps_ / ".Renamed.app.update", "0.2.0", "TEAM1");
    run_script(apps_ / ".Renamed.app.update", apps_ / "Renamed.app");
    EXPECT_EQ(read(apps_ / "Renamed.app/Contents/version"), "0.2.0");
    EXPECT_FALSE(fs::exists(bundle_));
    ASSERT_TRUE(base::testing::eventually([&] { return fs::exists(apps_ / "started-0.2.0"); }));
}

TEST_F(SelfUpdate, LastFailureIsReadOnce) {
    const auto record = *su::record_file();
    struct Case {
        std::string text;
        std::optional<std::string> failure;
    };
    // A record naming the running version, or 0.1.47, gives nothing even with a reason. "0.2.0"
    // alone gives "didn't finish". A reason line is trimmed, and a non-version or non-UTF-8 record
    // gives nothing.
    const Case cases[] = {
        {"0.1.48\n", std::nullopt},
        {"0.1.47\nwhatever\n", std::nullopt},
        {"0.2.0\n", "the update didn't finish after the app quit"},
        {"\n  0.2.0 \r\n\n  the new version couldn't take the old one's place  \n", "the new version couldn't take the old one's place"},
        {"not a version\n", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        write(record, c.text);
        EXPECT_EQ(su::last_failure(), c.failure) << c.text;
        // Each read deletes the record, except for the invalid-bytes case, where the file may
        // remain.
        EXPECT_FALSE(fs::exists(record) && c.text != "\xff\xfe") << c.text;
        // A second read gives nothing, because the failure is reported once.
        EXPECT_EQ(su::last_failure(), std::nullopt);
        fs::remove(record);
    }
}

TEST(SelfUpdateDigest, StreamsTheFile) {
    base::testing::TempDir dir;
    write(dir / "f", "abc");
    // The digest is lower-case hex of the file's bytes.
    EXPECT_EQ(*su::sha256(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file gives no digest rather than a digest of nothing.
    EXPECT_FALSE(su::sha256(dir / "none"));
}

}  // namespace
