/*
 * Sets up, once for the whole test process, the identity record, a counted fake reply for its
 * transport, and a temporary root in which a shell script is the desktop's default text/plain
 * application. A gtest global environment builds the root in SetUp before the first test and
 * deletes it in TearDown after the last, so g_root and log_file are valid only in between. Tests
 * change the reply with set_site_answer and read the count with site_requests, both under one
 * mutex. opened_in_editor reads the log the script writes, and editor_opened polls that log.
 */
#include "desktop-kit/ui_tests/support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/files.hpp"
#include "base/testing/eventually.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/http.hpp"

namespace desktop_kit::testing {

namespace fs = std::filesystem;

namespace {

// Empty until ChromeEnvironment::SetUp fills it; log_file and TearDown both build on it.
fs::path g_root;

struct SiteAnswer {
    std::mutex mutex;
    std::optional<std::string> body;
    std::size_t requests = 0;
};
// The object is created on first use and never deleted, so a transport call that comes late in
// process shutdown still finds it alive.
SiteAnswer& site() {
    static SiteAnswer* answer = new SiteAnswer;
    return *answer;
}

// The request is counted under the lock even when no body is set, so a test can see that a request
// was made while the "network" was down. Without a body, no response is returned.
std::optional<http::Response> answer_from_site(const http::Outgoing&) {
    auto& s = site();
    std::lock_guard lock(s.mutex);
    ++s.requests;
    if (!s.body) return std::nullopt;
    return http::Response{*s.body, 200};
}

fs::path log_file() { return g_root / "opened.log"; }

// Parent folders are made first because every path written here lies in folders that don't exist
// yet under the fresh root; std::ofstream truncates any old content.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ChromeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The transport hook is answer_from_site, so outgoing requests are answered from the
        // shared SiteAnswer.
        app::init({"veltrano", "Veltrano", "0.1.48", "quintaro", &answer_from_site});

        // mkdtemp rewrites the X's in place, so the buffer must be a writable array; afterwards it
        // holds the path of the created folder.
        char pattern[] = "/tmp/kit-editor-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        const fs::path recorder = g_root / "bin" / "kit-recorder";
        // Each argument is appended to opened.log as its own line: a call with "/a/b.json" adds
        // the line "/a/b.json".
        write(recorder, "#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\" >> '" + log_file().string() + "'; done\n");
        fs::permissions(recorder, fs::perms::owner_all);
        // Exec passes the single file through %f. The mimeapps.list beside this entry makes the
        // entry the default for text/plain in the same data folder.
        write(g_root / "data" / "applications" / "kit-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Kit recorder\nMimeType=text/plain;\nExec=" +
                  recorder.string() + " %f\n");
        write(g_root / "data" / "applications" / "mimeapps.list",
              "[Default Applications]\ntext/plain=kit-recorder.desktop\n");
        fs::create_directories(g_root / "config");
        fs::create_directories(g_root / "system");
        // GLib reads these once per process: the first lookup below fixes them for every test, whatever HOME and the
        // XDG variables say later (the tests give each case its own home folder).
        ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (g_root / "system").c_str(), 1);
        // FALSE means the default application doesn't have to accept URIs, which a plain %f entry
        // doesn't.
        GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
        ASSERT_NE(app, nullptr) << "the recorder is not the default text/plain application";
        g_object_unref(app);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // The error_code overload makes a failed removal silent instead of throwing during teardown.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    }
};

// Registration during static initialisation, before main, makes gtest run SetUp before any test.
// gtest owns and deletes the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ChromeEnvironment);

}  // namespace

// The request count goes back to zero with each new answer, so a test counts only the requests
// made after its own setup.
void set_site_answer(std::optional<std::string> body) {
    auto& s = site();
    std::lock_guard lock(s.mutex);
    s.body = std::move(body);
    s.requests = 0;
}

std::size_t site_requests() {
    auto& s = site();
    std::lock_guard lock(s.mutex);
    return s.requests;
}

std::vector<std::string> opened_in_editor() {
    std::vector<std::string> out;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The recorder runs as a separate process, so the log can fill some time after the open call. `>=`
// tolerates extra entries, and false means 30 seconds passed first.
bool editor_opened(std::size_t count) {
    return base::testing::eventually([&] { return opened_in_editor().size() >= count; }, std::chrono::seconds(30));
}

// Plain substring search over every script the page has run.
std::vector<std::string> scripts_with(const webui::memory::Page& page, std::string_view needle) {
    std::vector<std::string> out;
    for (const auto& s : page.scripts())
        if (s.source.find(needle) != std::string::npos) out.push_back(s.source);
    return out;
}

}  // namespace desktop_kit::testing
