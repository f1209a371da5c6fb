// The keyed diff, applied to the in-memory page: every change must leave the page exactly as a fresh render of the
// new tree would, keep the nodes it matched and replace the ones it could not.

#include <gtest/gtest.h>

#include <map>

#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"
#include "webui/tests/diff_cases.hpp"

namespace webui {
namespace {

// Reads the provided Signal<Node> with get(), so the component renders exactly the tree the test
// passes in and renders again whenever the test sets a new one.
Node ShowTree() { return use_context<Signal<Node>>().get(); }

// Maps each element's data-k value to its node id. Comparing these ids before and after a change
// shows whether the diff kept a node or made a new one. If two elements share a data-k, the one
// visited later overwrites the earlier entry.
std::map<std::string, std::uint32_t> marks(const memory::Page& page) {
    std::map<std::string, std::uint32_t> out;
    for (auto* n : page.query_all("[data-k]")) out[*n->attr("data-k")] = n->id;
    return out;
}

class DiffTable : public ::testing::TestWithParam<test::DiffCase> {};

// Renders c.after from scratch in a separate harness to get the expected markup. It then mounts
// c.before through a signal, switches it to c.after, and checks that the patched page matches the
// fresh one.
TEST_P(DiffTable, PatchedPageEqualsFreshRenderAndKeepsMatchedNodes) {
    const auto& c = GetParam();
    memory::Harness fresh;
    fresh.mount(c.after);

    memory::Harness h;
    Signal<Node> tree(c.before);
    h.provide(tree);
    h.mount(component(ShowTree));
    auto before = marks(h.page());
    // Taken before the change, so the check below sees exactly the patches sent by the one render
    // pass that the set and settle cause.
    std::size_t patches = h.page().patch_count();
    tree.set(c.after);
    h.settle();

    EXPECT_EQ(h.page().html(true), fresh.page().html(true));
    EXPECT_EQ(h.page().patch_count(), patches + 1) << "one patch per render pass";
    auto after = marks(h.page());
    // Each kept key must exist on both pages and keep its node id. Each remounted key must also
    // exist on both pages but get a new id. A missing key stops the test through ASSERT rather
    // than reading a default-inserted 0.
    for (auto& k : c.kept) {
        ASSERT_TRUE(before.count(k) && after.count(k)) << k;
        EXPECT_EQ(before[k], after[k]) << "node " << k << " was recreated";
    }
    for (auto& k : c.remounted) {
        ASSERT_TRUE(before.count(k) && after.count(k)) << k;
        EXPECT_NE(before[k], after[k]) << "node " << k << " was reused";
    }
}

// The case name becomes the test name, so each diff case needs a unique name that gtest accepts as
// a test name.
INSTANTIATE_TEST_SUITE_P(Cases, DiffTable, ::testing::ValuesIn(test::diff_cases()),
                         [](const auto& info) { return info.param.name; });

// Sets an equal but separately built tree. The patch count must not move, so a render that finds
// nothing to change sends no patch at all, not even an empty one.
TEST(Diff, UnchangedTreeSendsNoPatch) {
    memory::Harness h;
    Signal<Node> tree(test::list({test::item("a"), test::item("b")}));
    h.provide(tree);
    h.mount(component(ShowTree));
    auto n = h.page().patch_count();
    tree.set(test::list({test::item("a"), test::item("b")}));
    h.settle();
    EXPECT_EQ(h.page().patch_count(), n);
}

// The svg element and everything under it are SVG, including foreignObject itself. Children of
// foreignObject are HTML again until a nested svg switches back. A path outside any svg is HTML.
TEST(Diff, SvgAndWhatItHoldsAreCreatedInTheSvgNamespace) {
    memory::Harness h;
    h.mount(el("div")
                .add(el("svg").attr("viewBox", "0 0 24 24")
                         .add(el("g").add(el("path").attr("d", "M0 0")))
                         .add(el("foreignObject").add(el("p").add(el("svg").add(el("circle"))))))
                .add(el("path"))
                .build());
    const struct {
        const char* selector;
        bool svg;
    } cases[] = {
        {"div", false},      {"div > svg", true}, {"g", true},          {"g path", true},      {"foreignObject", true},
        {"foreignObject p", false}, {"p svg", true}, {"p svg circle", true}, {"div > path", false},
    };
    for (const auto& c : cases) {
        const auto* n = h.page().query(c.selector);
        ASSERT_NE(n, nullptr) << c.selector;
        EXPECT_EQ(n->svg, c.svg) << c.selector;
    }
    // The first number after the node id is the namespace flag. A value of 1 appends a trailing 1
    // after the tag, and 0 leaves the array at three items.
    Patch p;
    p.ops.push_back({PatchOp::Code::CreateElement, 7, 1, 0, "svg", ""});
    p.ops.push_back({PatchOp::Code::CreateElement, 8, 0, 0, "p", ""});
    EXPECT_EQ(p.to_json(), R"([["c",7,"svg",1],["c",8,"p"]])");
}

// The attribute value has its quote and angle brackets written as entities, and the text is
// escaped the same way. The count check confirms that no img element was created from the text.
TEST(Diff, HostileTextIsTextAndAttributesAreEscaped) {
    memory::Harness h;
    h.mount(el("p").attr("title", "\"><script>x</script>").text("<img src=x onerror=alert(1)>").build());
    EXPECT_EQ(h.html(), "<p title=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">&lt;img src=x onerror=alert(1)&gt;</p>");
    EXPECT_EQ(h.page().count("img"), 0u);
}

// Defaulted equality makes two CountProps with the same shown compare equal. Parent relies on this
// when it passes a fresh CountProps{1} on every render.
struct CountProps {
    int shown = 0;
    friend bool operator==(const CountProps&, const CountProps&) = default;
};
// Counts every render of Counted across the test. The test resets it before mounting.
int g_renders = 0;
Node Counted(const CountProps& p) {
    ++g_renders;
    return el("span").text(std::to_string(p.shown));
}
// Reads the int signal, so Parent renders again on each change, while the props it gives Counted
// never change.
Node Parent() {
    auto other = use_context<Signal<int>>().get();
    return el("div").add(component(Counted, CountProps{1})).text(std::to_string(other));
}

// After sig.set(5), Parent's text becomes 5, but Counted stays at one render because its props
// compare equal to the previous ones.
TEST(Diff, ChildWithEqualPropsIsNotRendered) {
    memory::Harness h;
    Signal<int> sig(0);
    h.provide(sig);
    g_renders = 0;
    h.mount(component(Parent));
    EXPECT_EQ(g_renders, 1);
    sig.set(5);
    h.settle();
    EXPECT_EQ(h.html(), "<div><span>1</span>5</div>");
    EXPECT_EQ(g_renders, 1);
}

}  // namespace
}  // namespace webui
