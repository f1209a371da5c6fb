// The chrome before the program has set its identity record (nothing in this executable sets it): blanks where the
// name goes, no Version row, and a window that still renders. Also the one way "Open config file" can fail to open:
// no desktop editor and no xdg-open.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/mcp/connect.hpp"
#include "desktop-kit/src/ui/connect.hpp"
#include "desktop-kit/src/ui/settings.hpp"
#include "webui/memory/harness.hpp"

namespace fs = std::filesystem;

namespace {

TEST(UnnamedChrome, WindowsRenderWithEmptyNamesAndNoVersionRow) {
    ASSERT_EQ(desktop_kit::app::get(), nullptr);
    {
        webui::memory::Harness h;
        h.mount(webui::component(desktop_kit::ui::connect::ConnectWindow,
                                 desktop_kit::ui::connect::ConnectWindowProps{"intro", "try", {}, {}, {}}));
        EXPECT_EQ(h.page().text(".kit-modal-head h2"), "Use  from Claude or Codex");
        EXPECT_NE(h.page().text(".kit-connect-step pre").find("\"mcpServers\": {\n    \"\": {"), std::string::npos);
        EXPECT_NE(h.page().text(".kit-connect-note").find("and  runs on your computer."), std::string::npos);
    }
    {
        webui::memory::Harness h;
        h.mount(webui::component(desktop_kit::ui::settings::SettingsGeneral,
                                 desktop_kit::ui::settings::SettingsGeneralProps{}));
        EXPECT_EQ(h.page().count(".kit-set-row"), 1u);
        EXPECT_EQ(h.page().count(".kit-set-muted"), 0u);
    }
}

TEST(UnnamedChrome, NoEditorAndNoXdgOpenIsACouldntOpenMessage) {
    base::testing::TempHome home;
    base::testing::TempDir empty;
    // Before GLib first looks: no applications anywhere, and nothing on PATH.
    ::setenv("XDG_DATA_HOME", empty.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", empty.path().c_str(), 1);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    auto opened = desktop_kit::mcp::open_desktop_config();
    ::setenv("PATH", saved.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    const fs::path file = home.path() / ".config" / "Claude" / "claude_desktop_config.json";
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(),
              "Couldn't open " + file.string() + ": No such file or directory");
    EXPECT_EQ(fs::file_size(file), 23u) << "the file is made before the editor is looked for";
}

}  // namespace
