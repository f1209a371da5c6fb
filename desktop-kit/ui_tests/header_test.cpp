// Header and toolbar: the slots in their order, the titles with this app's name, the Feedback address, and what
// the buttons call. Also: the four components that carry the kit stylesheet send no patch when they re-render
// unchanged.

#include <gtest/gtest.h>

#include "desktop-kit/src/feedback.hpp"
#include "desktop-kit/src/ui/connect.hpp"
#include "desktop-kit/src/ui/header.hpp"
#include "desktop-kit/src/ui/settings.hpp"
#include "desktop-kit/ui_tests/support.hpp"

namespace header = desktop_kit::ui::header;
using desktop_kit::testing::Counter;

namespace {

// Describes each element child of the header's right side as tag, then "." and the class if there
// is one, then a space and the title if there is one; the gear becomes "button.kit-btn kit-icon
// Settings". Text nodes are skipped, and a missing container gives an empty list, so the
// comparison fails and doesn't crash.
std::vector<std::string> slots(const webui::memory::Page& page) {
    std::vector<std::string> out;
    const auto* right = page.query("header.kit-header > .kit-right");
    if (!right) return out;
    for (const auto* c : right->children) {
        if (c->type != webui::memory::DomNode::Type::Element) continue;
        const std::string* title = c->attr("title");
        out.push_back(c->tag + (c->attr("class") ? "." + *c->attr("class") : "") + (title ? " " + *title : ""));
    }
    return out;
}

TEST(Header, SlotsInOrderForEveryCombination) {
    const std::string gear = "button.kit-btn kit-icon Settings";
    const std::string mcp = "button.kit-btn Use Veltrano from Claude Desktop or Claude Code";
    const std::string feedback = "a.kit-btn Ideas, bugs, questions: send them to the person who makes Veltrano";
    // own_button replaces the gear, with_mcp sets on_mcp, and trailing adds an element after
    // Feedback; the app's span has no title, so it is described as "span.app-settings" alone.
    const struct {
        bool own_button, with_mcp, trailing;
        std::vector<std::string> expected;
    } cases[] = {
        {false, false, false, {gear, feedback}},
        {false, true, false, {gear, mcp, feedback}},
        {true, true, true, {"span.app-settings", mcp, feedback, "span.app-trailing"}},
        {true, false, true, {"span.app-settings", feedback, "span.app-trailing"}},
    };
    for (const auto& c : cases) {
        // A new harness and new counters for each case keep clicks and mounts of one combination
        // out of the next.
        webui::memory::Harness h;
        Counter settings, mcp_clicks;
        header::HeaderProps p{.on_settings = settings.handler()};
        if (c.own_button) p.settings_button = webui::el("span").cls("app-settings").text("⚙").build();
        if (c.with_mcp) p.on_mcp = mcp_clicks.handler();
        if (c.trailing) p.trailing = webui::el("span").cls("app-trailing").text("v").build();
        h.mount(webui::component(header::Header, p));
        EXPECT_EQ(slots(h.page()), c.expected);
        EXPECT_EQ(h.page().count("header"), 1u);
        // The header text joins all of its text nodes, and the gear icon has none: without extras
        // it is "Feedback", and with all three it is "⚙MCPFeedbackv".
        EXPECT_EQ(h.page().text("header"), std::string(c.own_button ? "⚙" : "") + (c.with_mcp ? "MCP" : "") +
                                               "Feedback" + (c.trailing ? "v" : ""))
            << "no other text in the header";

        // on_settings is still set in the props, so a count of 0 shows that the header doesn't
        // attach it to the app's replacement element.
        if (c.own_button) {
            h.click(".app-settings");
            EXPECT_EQ(settings(), 0) << "the app's element replaces the gear and its handler";
        } else {
            EXPECT_EQ(h.page().attr("button.kit-icon", "aria-label"), "Settings");
            EXPECT_EQ(h.page().attr("button.kit-icon svg", "viewBox"), "0 0 24 24");
            EXPECT_EQ(h.page().attr("button.kit-icon svg", "aria-hidden"), "true");
            EXPECT_EQ(h.page().count("button.kit-icon svg path"), 2u);
            EXPECT_TRUE(h.page().query("button.kit-icon svg path")->svg);
            h.click("button.kit-icon");
            EXPECT_EQ(settings(), 1);
        }
    }
}

// With both handlers there are exactly two buttons, the gear first and MCP second, so
// nth-of-type(2) is MCP and the click must not reach on_settings.
TEST(Header, McpButtonAndFeedbackLink) {
    webui::memory::Harness h;
    Counter settings, mcp_clicks;
    h.mount(webui::component(header::Header,
                             header::HeaderProps{.on_settings = settings.handler(), .on_mcp = mcp_clicks.handler()}));
    const auto buttons = h.page().query_all(".kit-right > button");
    ASSERT_EQ(buttons.size(), 2u);
    h.click(".kit-right > button:nth-of-type(2)");
    EXPECT_EQ(mcp_clicks(), 1);
    EXPECT_EQ(settings(), 0);
    EXPECT_EQ(h.page().attr("a.kit-btn", "href"), desktop_kit::feedback::contact_url());
    // The link carries the name and version that support.cpp's app::init set for the process.
    EXPECT_NE(desktop_kit::feedback::contact_url().find("&app=Veltrano&v=0.1.48"), std::string::npos);
    EXPECT_EQ(h.page().attr("a.kit-btn", "target"), "_blank");
    // A single style element: the header brings the kit stylesheet once, whatever its slots hold.
    EXPECT_EQ(h.page().count("style"), 1u);
}

TEST(Toolbar, HoldsTheAppsChildrenAfterTheStylesheet) {
    webui::memory::Harness h;
    h.mount(webui::component(header::Toolbar,
                             header::ToolbarProps{webui::el("div").cls("kit-tabs").text("Market").build()}));
    EXPECT_EQ(h.page().count("style"), 1u);
    // The child must be a direct child of the toolbar, placed after its stylesheet.
    EXPECT_EQ(h.page().text(".kit-toolbar > .kit-tabs"), "Market");
}

// Provided as context. Setting n re-renders AllChrome, and theme is a shared pointer, so the
// settings window and the test reach the same Theme.
struct Tick {
    webui::Signal<int> n{0};
    std::shared_ptr<desktop_kit::ui::theme::Theme> theme = std::make_shared<desktop_kit::ui::theme::Theme>();
    friend bool operator==(const Tick&, const Tick&) = default;
};

// Everything that carries the kit stylesheet, re-rendered with fresh handlers on every tick.
webui::Node AllChrome() {
    // Reading n subscribes this render to it, so each tick rebuilds all four components with new
    // Handler lambdas.
    auto tick = webui::use_context<Tick>();
    tick.n.get();
    const auto& t = *tick.theme;
    return webui::el("div")
        .add(webui::component(header::Header, header::HeaderProps{.on_settings = webui::Handler([] {}),
                                                                  .on_mcp = webui::Handler([] {})}))
        .add(webui::component(header::Toolbar, header::ToolbarProps{webui::el("span").text("tabs").build()}))
        .add(webui::component(desktop_kit::ui::settings::SettingsWindow,
                              desktop_kit::ui::settings::SettingsWindowProps{t, webui::Handler([] {}), {}}))
        .add(webui::component(desktop_kit::ui::connect::ConnectWindow,
                              desktop_kit::ui::connect::ConnectWindowProps{"intro", "try", {}, {},
                                                                           webui::Handler([] {})}));
}

TEST(KitStylesheet, AnUnchangedReRenderSendsNoPatch) {
    webui::memory::Harness h;
    Tick tick;
    h.provide(tick);
    h.mount(webui::component(AllChrome));
    EXPECT_EQ(h.page().count("style"), 6u) << "header, toolbar, settings window, general section, two in the modal";
    // Patches are counted from after mount, so only the re-renders are measured.
    const auto patches = h.page().patch_count();
    // Three rounds each set n to a new value, so every tick is a real change; light goes to false,
    // which it already is, so the look stays the same. Any patch means new handlers or a
    // stylesheet showed up as a DOM change.
    for (int i = 1; i <= 3; ++i) {
        tick.n.set(i);
        tick.theme->light.set(false);  // the same look: the general section re-renders
        h.settle();
    }
    EXPECT_EQ(h.page().patch_count(), patches);
}

}  // namespace
