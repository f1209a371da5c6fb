// Signals, hooks in call order, context by type, effects and drop hooks.

#include <gtest/gtest.h>

#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace webui {
namespace {

// Defaulted equality compares the wrapped signal, which lets Tab serve as a context value.
struct Tab {
    Signal<int> value{0};
    friend bool operator==(const Tab&, const Tab&) = default;
};

int g_child_renders = 0;

// Reads Tab, which Parent provides through provide_context, and the string provided by the
// harness. It renders again only when tab.value changes.
Node Child() {
    ++g_child_renders;
    auto tab = use_context<Tab>();  // provided by the parent below, not at launch
    auto launched = use_context<std::string>();
    return el("span").cls("child").text(launched + ":" + std::to_string(tab.value.get()));
}

Node Parent() {
    // State from use_signal survives Parent's renders. The click handler reads it with peek and
    // writes count + 1.
    auto count = use_signal(0);
    auto label = use_signal("n");
    auto tab = provide_context(Tab{});
    return el("div")
        .add(el("button").cls("inc").on_click([count] { count.set(count.peek() + 1); }).text(label.get() + std::to_string(count.get())))
        .add(el("button").cls("tab").on_click([tab] { tab.value.set(7); }).text("tab"))
        .add(component(Child));
}

TEST(Reactive, SignalsReRenderOnlyTheirReadersAndStateSurvivesRenders) {
    memory::Harness h;
    h.provide(std::string("launch"));
    g_child_renders = 0;
    h.mount(component(Parent));
    EXPECT_EQ(h.html(), "<div><button class=\"inc\">n0</button><button class=\"tab\">tab</button>"
                        "<span class=\"child\">launch:0</span></div>");
    h.click("button.inc");
    h.click("button.inc");
    EXPECT_EQ(h.page().text("button.inc"), "n2");
    // Clicking inc renders Parent again, but Child reads nothing that changed and is not rendered.
    EXPECT_EQ(g_child_renders, 1) << "the child reads nothing that changed";
    h.click("button.tab");
    EXPECT_EQ(h.page().text("span.child"), "launch:7");
    EXPECT_EQ(g_child_renders, 2);
    EXPECT_EQ(h.page().text("button.inc"), "n2");
}

struct Both {
    Signal<int> a, b;
    friend bool operator==(const Both&, const Both&) = default;
};

// Three writes in one turn, before settle, make one render with the latest values, 3 + 2 = 5, and
// one patch.
TEST(Reactive, WritesInOneTurnMakeOneRenderPass) {
    memory::Harness h;
    Signal<int> a(0), b(0);
    h.provide(Both{a, b});
    h.mount(component(+[]() -> Node {
        auto s = use_context<Both>();
        return el("p").text(std::to_string(s.a.get() + s.b.get()));
    }));
    auto patches = h.page().patch_count();
    a.set(1);
    b.set(2);
    a.set(3);
    h.settle();
    EXPECT_EQ(h.html(), "<p>5</p>");
    EXPECT_EQ(h.page().patch_count(), patches + 1);
}

// This Log is the same as page_test's. Each sits in an anonymous namespace in its own translation
// unit, so the two definitions do not clash, and likewise for Parent.
struct Log {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    void add(std::string s) const { lines->push_back(std::move(s)); }
    friend bool operator==(const Log&, const Log&) = default;
};

Node Effectful() {
    auto log = use_context<Log>();
    auto light = use_signal(false);
    // The effect reads light, so it runs after mount and again after each change to light.
    use_effect([log, light] { log.add(std::string("effect light=") + (light.get() ? "true" : "false")); });
    use_drop([log] { log.add("drop"); });
    return el("button").on_click([light] { light.set(!light.peek()); }).text("toggle");
}

// Unmounting runs the drop hook. Mounting again creates a new Effectful whose signal starts at
// false, and its effect logs that.
TEST(Reactive, EffectRunsAfterMountAndAfterEachChangeItReadDropRunsAtUnmount) {
    memory::Harness h;
    Log log;
    Signal<bool> shown(true);
    h.provide(log);
    h.provide(shown);
    h.mount(component(+[]() -> Node {
        return use_context<Signal<bool>>().get() ? component(Effectful) : empty();
    }));
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"effect light=false"}));
    h.click("button");
    h.click("button");
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"effect light=false", "effect light=true", "effect light=false"}));
    shown.set(false);
    h.settle();
    EXPECT_EQ(log.lines->back(), "drop");
    EXPECT_EQ(h.html(), "");
    shown.set(true);  // a new mount starts from fresh state
    h.settle();
    EXPECT_EQ(log.lines->back(), "effect light=false");
}

TEST(Reactive, MemoisedCallbackKeepsIdentityAndCallsLatestClosure) {
    memory::Harness h;
    // The lambda passed with + has no captures, so its results go to statics. They are cleared at
    // the start so an earlier run leaves nothing behind.
    static std::vector<Callback<>> seen;
    static int calls_with = -1;
    seen.clear();
    Signal<int> n(0);
    h.provide(n);
    h.mount(component(+[]() -> Node {
        int v = use_context<Signal<int>>().get();
        auto cb = use_callback<>([v] { calls_with = v; });
        seen.push_back(cb);
        return el("button").on_click([cb] { cb(); }).text("go");
    }));
    n.set(4);
    h.settle();
    ASSERT_EQ(seen.size(), 2u);
    // use_callback returns an equal callback on both renders, yet calling it after the second
    // render runs the newer closure, which captured v = 4.
    EXPECT_TRUE(seen[0] == seen[1]);
    h.click("button");
    EXPECT_EQ(calls_with, 4);
}

}  // namespace
}  // namespace webui
