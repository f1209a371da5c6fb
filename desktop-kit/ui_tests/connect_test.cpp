// The assistant-connection window: this app's texts byte for byte, the configuration file created once and never
// rewritten, its error line, the Copy buttons, and closing.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

#include "base/files.hpp"
#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/file_worker.hpp"
#include "desktop-kit/src/mcp/connect.hpp"
#include "desktop-kit/src/ui/connect.hpp"
#include "desktop-kit/ui_tests/support.hpp"
#include "webui/patch.hpp"

namespace fs = std::filesystem;
namespace connect = desktop_kit::ui::connect;
namespace mcp = desktop_kit::mcp;
using desktop_kit::testing::Counter;
using desktop_kit::testing::editor_opened;
using desktop_kit::testing::opened_in_editor;
using desktop_kit::testing::scripts_with;

namespace {

// Clicks, then lets the kit's file work it started finish and come back to the window.
void click_and_settle(webui::memory::Harness& h, const char* selector) {
    // drain() finishes the file work the click started. The wait then lets its result reach the
    // window, so assertions see the finished state.
    h.click(selector);
    desktop_kit::file_worker::testing::drain();
    h.wait_for_other_threads(std::chrono::seconds(5));
}

// Exactly 23 bytes: 2 for "{\n", 19 for the mcpServers line and 2 for "}\n", as checked after the
// first open.
constexpr std::string_view kEmptyConfig = "{\n  \"mcpServers\": {}\n}\n";

// Returns the error text in place of the content, so a failed read shows up in the assertion
// message instead of ending the test.
std::string read(const fs::path& p) {
    auto r = base::files::read_file(p);
    return r ? *r : "<unreadable: " + r.error().to_string() + ">";
}

// Reads the /proc/self/exe link, so it works only on Linux.
std::string this_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// Intro text, example question, two fields left empty, and a close handler that counts each close
// in closed.
connect::ConnectWindowProps props(Counter& closed) {
    return connect::ConnectWindowProps{"Ask about prices.", "What does BTC trade at?", std::nullopt, std::nullopt,
                                       closed.handler()};
}

// at() keeps the path as given. The JSON lists args before command, indents by two spaces and has
// no trailing newline. A path with a space is double-quoted in both command lines.
// for_running_executable must give the same result as at() with this process's own path.
TEST(ConnectTexts, SnippetsAndLinesForAPlainPath) {
    const auto c = mcp::Connect::at("veltrano", "/opt/Veltrano App/veltrano");
    EXPECT_EQ(c.command, "/opt/Veltrano App/veltrano");
    EXPECT_EQ(c.json,
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"veltrano\": {\n"
              "      \"args\": [\n"
              "        \"mcp\"\n"
              "      ],\n"
              "      \"command\": \"/opt/Veltrano App/veltrano\"\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(c.claude_line, "claude mcp add veltrano --scope user -- \"/opt/Veltrano App/veltrano\" mcp");
    EXPECT_EQ(c.codex_line, "codex mcp add veltrano -- \"/opt/Veltrano App/veltrano\" mcp");
    EXPECT_EQ(c.config_path, "~/.config/Claude/claude_desktop_config.json");

    const auto self = mcp::Connect::for_running_executable("veltrano");
    EXPECT_EQ(self, mcp::Connect::at("veltrano", this_executable()));
}

// A path holding $, a backtick, a double quote or a backslash is single-quoted as a whole. An
// inner single quote becomes '\'' so it ends the quote, adds a literal quote and reopens it: it's
// becomes 'it'\''s'. The JSON uses the same escaping as js_string.
TEST(ConnectTexts, PathsAShellWouldExpandAreSingleQuotedAndJsonIsEscaped) {
    const struct {
        const char* command;
        const char* word;
    } cases[] = {
        {"/tmp/$(touch pwned)/veltrano", "'/tmp/$(touch pwned)/veltrano'"},
        {"/tmp/`id`/veltrano", "'/tmp/`id`/veltrano'"},
        {"/tmp/a\"b/it's", "'/tmp/a\"b/it'\\''s'"},
        {"/tmp/back\\slash!", "'/tmp/back\\slash!'"},
    };
    for (const auto& c : cases) {
        const auto t = mcp::Connect::at("veltrano", c.command);
        EXPECT_EQ(t.claude_line, std::string("claude mcp add veltrano --scope user -- ") + c.word + " mcp");
        EXPECT_EQ(t.codex_line, std::string("codex mcp add veltrano -- ") + c.word + " mcp");
        EXPECT_NE(t.json.find("\"command\": " + webui::js_string(c.command)), std::string::npos) << t.json;
    }
}

// The first step's hint and the note are compared as HTML, because they contain code elements.
// Each h3 holds the number span directly followed by the title, hence "1Claude…". The four
// Copy-class buttons are the three pre snippets plus the Open config file button.
TEST(ConnectWindow, ThisAppsTextsByteForByte) {
    webui::memory::Harness h;
    Counter closed;
    desktop_kit::testing::mount(h, connect::ConnectWindow, props(closed));
    auto& page = h.page();
    const std::string exe = this_executable();
    const auto texts = mcp::Connect::at("veltrano", exe);

    EXPECT_EQ(page.count("style"), 2u);
    EXPECT_EQ(page.text(".kit-modal-head h2"), "Use Veltrano from Claude or Codex");
    EXPECT_EQ(page.attr(".kit-modal-close", "title"), "Close");
    EXPECT_EQ(page.text(".kit-modal-body > p:nth-of-type(1)"), "Ask about prices.");
    const auto steps = page.query_all(".kit-connect-step");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(1) h3"), "1Claude Desktop – Chat");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(1) .kit-connect-num"), "1");
    EXPECT_EQ(page.outer_html(".kit-connect-step:nth-of-type(1) p.kit-modal-hint"),
              "<p class=\"kit-modal-hint\">Open Claude’s config file, paste this in and save, then quit Claude "
              "completely and open it again. Veltrano then shows under Connectors. If the file already has an "
              "<code>mcpServers</code> section, add just the <code>veltrano</code> entry to it.</p>");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(1) pre"), texts.json);
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(1) p:nth-of-type(2)"),
              "The file: ~/.config/Claude/claude_desktop_config.json Open config file");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(2) h3"),
              "2Claude Code – terminal and the desktop app’s Code tab");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(2) p"),
              "Run this once in a terminal. It connects the claude command and the Code tab, not the Chat side "
              "above. If it says the server already exists, it is already connected there.");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(2) pre"), texts.claude_line);
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(3) h3"), "3Codex");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(3) p"), "Run this once in a terminal:");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(3) pre"), texts.codex_line);
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(4) h3"), "4Try it");
    EXPECT_EQ(page.text(".kit-connect-step:nth-of-type(4) p"), "Ask: What does BTC trade at?");
    EXPECT_EQ(page.outer_html(".kit-connect-note"),
              "<p class=\"kit-modal-hint kit-connect-note\">Claude in the browser (claude.ai) can’t use this: it only "
              "connects to servers on the internet, and Veltrano runs on your computer. Any other app that speaks "
              "MCP can, with the same command: <code>" +
                  exe + " mcp</code></p>");
    EXPECT_EQ(page.count(".kit-connect-copy"), 4u);
}

// extra is placed as the body's second child, right after the intro. note_prefix is prepended to
// the note as text with one space, so no b element appears.
TEST(ConnectWindow, ExtraElementAndNotePrefix) {
    webui::memory::Harness h;
    Counter closed;
    auto p = props(closed);
    p.note_prefix = "Also: <b>not bold</b>";
    p.extra = webui::el("div").cls("host-extra").text("Host content").build();
    desktop_kit::testing::mount(h, connect::ConnectWindow, p);
    auto& page = h.page();
    const auto* body = page.query(".kit-modal-body");
    ASSERT_NE(body, nullptr);
    ASSERT_GE(body->children.size(), 3u);
    EXPECT_EQ(*body->children[1]->attr("class"), "host-extra") << "right after the intro";
    EXPECT_EQ(page.text(".kit-connect-note").rfind("Also: <b>not bold</b> Claude in the browser (claude.ai)", 0), 0u);
    EXPECT_EQ(page.count("b"), 0u);
}

// Only the close button, the backdrop and Escape close the window, each exactly once. A click
// anywhere inside the window does not close it. Escape is sent as "true" on the channel of the
// _kitEscape script.
TEST(ConnectWindow, ClosedByTheCloseButtonTheBackdropAndEscapeButNotByAClickInside) {
    const struct {
        const char* how;
        int closes;
    } cases[] = {
        {".kit-modal-close", 1},
        {".kit-modal-backdrop", 1},
        {"escape", 1},
        {".kit-modal-window", 0},
        {".kit-modal-head h2", 0},
        {".kit-connect-step pre", 0},
        {".kit-connect-snippet", 0},
        {".kit-connect-snippet .kit-connect-copy", 0},
        {".kit-connect-note code", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        webui::memory::Harness h;
        Counter closed;
        desktop_kit::testing::mount(h, connect::ConnectWindow, props(closed));
        if (std::string(c.how) == "escape") {
            auto* s = h.page().find_script("_kitEscape");
            ASSERT_NE(s, nullptr);
            EXPECT_TRUE(h.send(s->channel, "true"));
        } else {
            ASSERT_TRUE(h.click(c.how));
        }
        EXPECT_EQ(closed(), c.closes);
    }
}

// The text goes into the script as a js_string literal. It is written to the clipboard, or through
// a temporary textarea when the clipboard API is missing or rejects. The label stays Copied ✓
// until the Snippet is unmounted.
TEST(Snippet, CopyRunsTheScriptWithTheTextAsALiteralAndTheLabelStays) {
    webui::memory::Harness h;
    const std::string text = "say \"hi\"\n</script><img src=x onerror=alert(1)>";
    auto held = desktop_kit::testing::mount(h, connect::Snippet, connect::SnippetProps{text});
    EXPECT_EQ(h.page().text("pre"), text);
    EXPECT_EQ(h.page().count("img"), 0u);
    EXPECT_EQ(h.page().text("button.kit-connect-copy"), "Copy");
    h.click("button.kit-connect-copy");
    const auto copies = scripts_with(h.page(), "navigator.clipboard");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0],
              "{const t=" + webui::js_string(text) +
                  ";const fallback=()=>{const a=document.createElement('textarea');a.value=t;document.body."
                  "appendChild(a);a.select();document.execCommand('copy');a.remove();};if(navigator.clipboard){"
                  "navigator.clipboard.writeText(t).catch(fallback);}else{fallback();}}");
    EXPECT_EQ(h.page().text("button.kit-connect-copy"), "Copied ✓");
    h.advance(std::chrono::minutes(10));
    EXPECT_EQ(h.page().text("button.kit-connect-copy"), "Copied ✓") << "never set back while mounted";

    // A new window starts over.
    held.set(std::nullopt);
    h.settle();
    held.set(connect::SnippetProps{text});
    h.settle();
    EXPECT_EQ(h.page().text("button.kit-connect-copy"), "Copy");
}

// The first click creates the file with kEmptyConfig and opens it in the editor. A later click
// only opens the file, keeping whatever the user put there.
TEST(OpenConfig, CreatesTheFileOnceThenOnlyOpensIt) {
    base::testing::TempHome home;
    const fs::path file = home.path() / ".config" / "Claude" / "claude_desktop_config.json";
    ASSERT_EQ(mcp::desktop_config_file(), file);
    const auto before = opened_in_editor().size();

    webui::memory::Harness h;
    Counter closed;
    desktop_kit::testing::mount(h, connect::ConnectWindow, props(closed));
    click_and_settle(h, ".kit-connect-step:nth-of-type(1) p button.kit-connect-copy");
    EXPECT_EQ(read(file), kEmptyConfig);
    EXPECT_EQ(fs::file_size(file), 23u);
    // The list of opened files grows across tests, so waits count from its size before the click.
    ASSERT_TRUE(editor_opened(before + 1));
    EXPECT_EQ(opened_in_editor().back(), file.string());
    EXPECT_EQ(h.page().count(".kit-connect-step:nth-of-type(1) > p"), 2u) << "no error line";

    // The user edits it; a second click finds it and only opens it.
    { std::ofstream(file) << "{\"mcpServers\": {\"other\": {}}}"; }
    h.click(".kit-connect-step:nth-of-type(1) p button.kit-connect-copy");
    ASSERT_TRUE(editor_opened(before + 2));
    EXPECT_EQ(read(file), "{\"mcpServers\": {\"other\": {}}}");
}

// Any existing file is opened as it is, even one that is empty, not JSON or not UTF-8. Only
// whether the file exists decides.
TEST(OpenConfig, AnExistingEmptyOrInvalidFileIsOpenedUnchanged) {
    for (const std::string content : {"", "not json {", "\xFF\xFE"}) {
        base::testing::TempHome home;
        const fs::path file = home.path() / ".config" / "Claude" / "claude_desktop_config.json";
        fs::create_directories(file.parent_path());
        { std::ofstream(file) << content; }
        const auto before = opened_in_editor().size();
        EXPECT_TRUE(mcp::open_desktop_config());
        ASSERT_TRUE(editor_opened(before + 1));
        EXPECT_EQ(read(file), content);
    }
}

// An absolute XDG_CONFIG_HOME sets the folder. A relative one is ignored in favour of ~/.config.
// It is unset at the end so later tests get the default.
TEST(OpenConfig, XdgConfigHomeDecidesWhereTheFileIs) {
    base::testing::TempHome home;
    base::testing::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_EQ(mcp::desktop_config_file(), config.path() / "Claude" / "claude_desktop_config.json");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(mcp::desktop_config_file(), home.path() / ".config" / "Claude" / "claude_desktop_config.json");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(OpenConfig, AFileWhereTheFolderBelongsIsShownUntilALaterSuccessClearsIt) {
    base::testing::TempHome home;
    const fs::path folder = home.path() / ".config" / "Claude";
    const fs::path file = folder / "claude_desktop_config.json";
    fs::create_directories(folder.parent_path());
    { std::ofstream(folder) << "a file, not a folder"; }

    webui::memory::Harness h;
    Counter closed;
    desktop_kit::testing::mount(h, connect::ConnectWindow, props(closed));
    const char* button = ".kit-connect-step:nth-of-type(1) p button.kit-connect-copy";
    const char* error_line = ".kit-connect-step:nth-of-type(1) > p:nth-of-type(3)";
    click_and_settle(h, button);
    EXPECT_EQ(h.page().text(error_line), "Couldn't make " + file.string() + ": Not a directory");
    EXPECT_EQ(h.page().attr(error_line, "class"), "kit-modal-hint");
    EXPECT_EQ(read(folder), "a file, not a folder");

    fs::remove(folder);
    const auto before = opened_in_editor().size();
    click_and_settle(h, button);
    EXPECT_EQ(h.page().count(error_line), 0u);
    EXPECT_EQ(read(file), kEmptyConfig);
    EXPECT_TRUE(editor_opened(before + 1));
}

TEST(OpenConfig, AFileThatCannotBeFilledIsReportedAndRemoved) {
    // No file may grow past 0 bytes: the file is created, its first write fails.
    base::testing::TempHome home;
    const fs::path file = home.path() / ".config" / "Claude" / "claude_desktop_config.json";
    // Sets the soft file-size limit to 0 so creating the file succeeds but the first write fails.
    // SIGXFSZ is ignored, so that write returns an error instead of killing the process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    auto opened = mcp::open_desktop_config();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "Couldn't make " + file.string() + ": File too large");
    // The empty file is removed while its folder stays, so the next call starts over and writes
    // the full content.
    EXPECT_FALSE(fs::exists(file)) << "a half-made file would never be written again";
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_TRUE(mcp::open_desktop_config());
    EXPECT_EQ(read(file), kEmptyConfig);
}

}  // namespace
