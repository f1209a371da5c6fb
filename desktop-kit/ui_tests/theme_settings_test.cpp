// The look follows the system until the user changes it; the settings window closes by ×, backdrop and Escape only;
// every Escape hook takes a listener name of its own and removes it at unmount.

#include <gtest/gtest.h>

#include <string>

#include "desktop-kit/src/ui/settings.hpp"
#include "desktop-kit/src/ui/theme.hpp"
#include "desktop-kit/ui_tests/support.hpp"

namespace theme = desktop_kit::ui::theme;
namespace settings = desktop_kit::ui::settings;
using desktop_kit::testing::Counter;
using desktop_kit::testing::scripts_with;

namespace {

// The test and Root share this state through the context as a shared_ptr. Counter copies share
// their int, so the copy inside the close handler counts into the one the test reads.
struct RootState {
    std::shared_ptr<theme::Theme> theme = std::make_shared<theme::Theme>();
    webui::Signal<bool> settings_open{true};
    Counter closed;
};

// The root as an app writes it: one use_theme, the settings window while the flag is set, closed by clearing it.
webui::Node Root() {
    auto st = webui::use_context<std::shared_ptr<RootState>>();
    auto t = theme::use_theme();
    *st->theme = t;
    // Copies are captured by the close handler below; the test reaches the same flag through st.
    auto open = st->settings_open;
    auto closed = st->closed;
    if (!open.get()) return webui::el("main").text("app");
    return webui::component(settings::SettingsWindow,
                            settings::SettingsWindowProps{
                                t, webui::Handler([open, closed] {
                                    // The close is counted before the flag is cleared; clearing it
                                    // makes Root render "main" instead of the window.
                                    closed.handler()();
                                    open.set(false);
                                }),
                                webui::el("div").cls("app-settings").text("App settings")});
}

struct Fixture {
    webui::memory::Harness h;
    std::shared_ptr<RootState> st = std::make_shared<RootState>();
    // settings_open starts true, so the window is already open when the constructor returns.
    Fixture() {
        h.provide(st);
        h.mount(webui::component(Root));
    }
    // The script holding the media query owns the channel that carries system preference messages.
    // 0 means there is no such script, and the first test rules that out.
    std::uint64_t preference_channel() {
        auto* s = h.page().find_script("prefers-color-scheme: light");
        return s ? s->channel : 0;
    }
    // The latest body-class script is the look most recently applied to the page; the result is
    // empty if none has run.
    std::string last_body_class_script() {
        auto all = scripts_with(h.page(), "document.body.classList.toggle");
        return all.empty() ? std::string() : all.back();
    }
    bool light() const { return st->theme->light.peek(); }
    bool chosen() const { return st->theme->chosen.peek(); }
};

// Trace: mount gives light=false and the first button on. System "true" turns light on and the
// second button on, but chosen stays false. Clicks on the look in force change nothing, so the
// system "false" is still followed. Only a click that changes the look sets chosen, and after that
// system messages are ignored.
TEST(Theme, FollowsTheSystemUntilTheUserChangesTheLook) {
    Fixture f;
    ASSERT_NE(f.preference_channel(), 0u);
    EXPECT_EQ(f.last_body_class_script(), "document.body.classList.toggle('light', false);") << "runs at mount";
    EXPECT_EQ(f.h.page().attr(".kit-set-seg button:nth-of-type(1)", "class"), "kit-on");
    EXPECT_EQ(f.h.page().attr(".kit-set-seg button:nth-of-type(2)", "class"), "");

    f.h.send(f.preference_channel(), "true");
    EXPECT_TRUE(f.light());
    EXPECT_EQ(f.last_body_class_script(), "document.body.classList.toggle('light', true);");
    EXPECT_EQ(f.h.page().attr(".kit-set-seg button:nth-of-type(2)", "class"), "kit-on");

    // Clicking the look already in force is no choice: the window keeps following the system.
    f.h.click(".kit-set-seg button:nth-of-type(2)");
    EXPECT_FALSE(f.chosen());
    f.h.send(f.preference_channel(), "false");
    EXPECT_FALSE(f.light());
    f.h.click(".kit-set-seg button:nth-of-type(1)");
    EXPECT_FALSE(f.chosen()) << "Dark while dark changes nothing";

    // A real change is the user's choice; the system is ignored from then on.
    f.h.click(".kit-set-seg button:nth-of-type(2)");
    EXPECT_TRUE(f.light());
    EXPECT_TRUE(f.chosen());
    EXPECT_EQ(f.last_body_class_script(), "document.body.classList.toggle('light', true);");
    f.h.send(f.preference_channel(), "false");
    EXPECT_TRUE(f.light());
    f.h.click(".kit-set-seg button:nth-of-type(1)");
    EXPECT_FALSE(f.light());
    EXPECT_TRUE(f.chosen());
    EXPECT_EQ(f.last_body_class_script(), "document.body.classList.toggle('light', false);");
}

// Two ways to end the following: a JSON string that is no boolean, or the end of the channel. In
// both, the next send finds no listener and returns false.
TEST(Theme, AMessageThatIsNoBooleanOrTheChannelsEndStopsFollowing) {
    for (const bool by_end : {false, true}) {
        Fixture f;
        const auto channel = f.preference_channel();
        if (by_end) f.h.finish(channel);
        else f.h.send(channel, "\"light\"");
        EXPECT_FALSE(f.h.send(channel, "true")) << "nobody listens any more";
        EXPECT_FALSE(f.light());
        // The buttons still work.
        f.h.click(".kit-set-seg button:nth-of-type(2)");
        EXPECT_TRUE(f.light());
    }
}

// "escape" is no selector: that case sends true on the channel of the _kitEscape script, as a key
// press would. Every other case is a click, and only × and the backdrop close.
TEST(SettingsWindow, ClosedByTheCloseButtonTheBackdropAndEscapeButNotByAClickInside) {
    const struct {
        const char* how;
        bool closes;
    } cases[] = {
        {".kit-set-close", true},       {".kit-set-backdrop", true}, {"escape", true},
        {".kit-set-window", false},     {".kit-set-head h2", false}, {".app-settings", false},
        {".kit-set-seg button", false}, {".kit-set-label", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Fixture f;
        if (std::string(c.how) == "escape") {
            auto* s = f.h.page().find_script("_kitEscape");
            ASSERT_NE(s, nullptr);
            EXPECT_TRUE(f.h.send(s->channel, "true"));
        } else {
            ASSERT_TRUE(f.h.click(c.how));
        }
        // A close must both call the handler once and remove the window, which happens when Root
        // clears the flag.
        EXPECT_EQ(f.st->closed(), c.closes ? 1 : 0);
        EXPECT_EQ(f.h.page().count(".kit-set-window"), c.closes ? 0u : 1u);
    }
}

TEST(SettingsWindow, AppSettingsFirstThenTheKitSectionWithTheVersion) {
    Fixture f;
    auto& page = f.h.page();
    const auto* window = page.query(".kit-set-window");
    ASSERT_NE(window, nullptr);
    std::vector<std::string> classes;
    // Element children only; a child without a class is named by its tag, which is how the
    // stylesheet shows up as "style".
    for (const auto* child : window->children)
        if (child->type == webui::memory::DomNode::Type::Element)
            classes.push_back(child->attr("class") ? *child->attr("class") : child->tag);
    EXPECT_EQ(classes, (std::vector<std::string>{"kit-set-head", "app-settings", "style", "kit-set-general"}));
    EXPECT_EQ(page.text(".kit-set-head h2"), "Settings");
    EXPECT_EQ(page.attr(".kit-set-close", "title"), "Close (Esc)");
    EXPECT_EQ(page.text(".kit-set-close"), "×");
    EXPECT_EQ(page.text(".kit-set-general .kit-set-row:nth-of-type(1) .kit-set-label"), "Appearance");
    EXPECT_EQ(page.text(".kit-set-general .kit-set-row:nth-of-type(2) .kit-set-label"), "Version");
    EXPECT_EQ(page.text(".kit-set-muted"), "Veltrano v0.1.48");
    // Window and section each bring the kit stylesheet.
    EXPECT_EQ(page.count("style"), 2u);
}

TEST(Escape, EveryMountTakesANewNameAndUnmountRemovesItsListener) {
    Fixture f;
    // Takes "_kitEscape" (10 characters) plus the digits after it: "window._kitEscape3=…" gives
    // "_kitEscape3". The result is empty if the name is absent.
    auto name_in = [](const std::string& script) {
        const auto at = script.find("_kitEscape");
        if (at == std::string::npos) return std::string();
        auto end = at + 10;
        while (end < script.size() && script[end] >= '0' && script[end] <= '9') ++end;
        return script.substr(at, end - at);
    };
    auto installs = [&] { return scripts_with(f.h.page(), "addEventListener('keydown'"); };
    ASSERT_EQ(installs().size(), 1u);
    const std::string first = name_in(installs()[0]);
    ASSERT_FALSE(first.empty());
    // Re-running the install for the same name replaces the listener: removal comes before the new one.
    const std::string install = installs()[0];
    // Within the one install script, removal comes first, so running it again for the same name
    // leaves a single listener.
    EXPECT_LT(install.find("removeEventListener('keydown'"), install.find("addEventListener('keydown'"));

    // Clearing the flag unmounts the window. Its cleanup script deletes the window property by
    // name and must use the first name.
    f.st->settings_open.set(false);
    f.h.settle();
    auto removals = scripts_with(f.h.page(), "delete window[n]");
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(name_in(removals[0]), first);

    f.st->settings_open.set(true);
    f.h.settle();
    ASSERT_EQ(installs().size(), 2u);
    const std::string second = name_in(installs()[1]);
    EXPECT_NE(second, first);
    // The numeric suffix grows by one across mounts: _kitEscape3 is followed by _kitEscape4. A new
    // name never matches the old window's name.
    EXPECT_EQ(std::stoull(second.substr(10)), std::stoull(first.substr(10)) + 1);

    // The first window's channel is gone with it; the second one's Escape closes the second window.
    auto* s = f.h.page().find_script(second);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(f.h.send(s->channel, "true"));
    EXPECT_EQ(f.st->closed(), 1);
}

}  // namespace
