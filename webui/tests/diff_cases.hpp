/*
 * Supplies named before/after tree pairs, each with the marks its change must keep or recreate, to
 * both the in-memory and the WebKit diff tests. item and list build keyed elements whose key and
 * mark match. Badge and Tag each hold a signal, so a remount would lose state, and they render the
 * same mark for one label, so only their component type differs. Parts returns a bare fragment of
 * n siblings, which lets a case grow or empty a component in the middle of its parent. diff_cases
 * builds fresh nodes on each call.
 */
#pragma once
// Before/after trees for the diff tests, shared by the in-memory tests and the WebKit tests. Elements carry a
// `data-k` mark; `kept` lists the marks whose DOM node must survive the change (matched, maybe moved), `remounted`
// those that must be new nodes.

#include <ostream>
#include <string>
#include <vector>

#include "webui/hooks.hpp"
#include "webui/node.hpp"

namespace webui::test {

// `name` labels the case in test output; `before` and `after` are rendered in turn into the same
// mount.
struct DiffCase {
    std::string name;
    Node before;
    Node after;
    std::vector<std::string> kept;
    std::vector<std::string> remounted;
};

// The printer hook googletest finds by argument lookup, so a case prints as its name rather than
// its bytes.
inline void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

// The key and the mark are both k. An empty label falls back to k, so item("a", "A!") changes only
// the text and keeps the key.
inline Node item(const std::string& k, const std::string& label = {}) {
    return el("li").key(k).attr("data-k", k).text(label.empty() ? k : label);
}

// Every list carries the mark "list", so at most one list per case can be checked by mark.
inline Node list(std::vector<Node> items) { return el("ul").attr("data-k", "list").add(std::move(items)); }

struct LabelProps {
    std::string label;
    int n = 0;
    friend bool operator==(const LabelProps&, const LabelProps&) = default;
};
// The title shows n, so a change of props is visible on the kept node.
inline Node Badge(const LabelProps& p) {
    use_signal(0);  // state that a remount would lose
    return el("b").attr("data-k", "slot-" + p.label).attr("title", std::to_string(p.n)).text(p.label);
}
// Same mark and text as Badge for the same label. Only the component type differs, so swapping the
// two must remount.
inline Node Tag(const LabelProps& p) {
    use_signal(0);
    return el("i").attr("data-k", "slot-" + p.label).text(p.label);
}
// Renders several siblings without a wrapper.
struct PartsProps {
    int n = 0;
    friend bool operator==(const PartsProps&, const PartsProps&) = default;
};
// Marks run part0 to part(n-1); n = 0 gives an empty fragment.
inline Node Parts(const PartsProps& p) {
    std::vector<Node> out;
    for (int i = 0; i < p.n; ++i) out.push_back(el("em").attr("data-k", "part" + std::to_string(i)).text("p"));
    return fragment(std::move(out));
}

inline std::vector<DiffCase> diff_cases() {
    std::vector<DiffCase> cases;
    // The root element always carries the mark "root"; build() turns the builder into a Node.
    auto div = [](std::vector<Node> kids) { return el("div").attr("data-k", "root").add(std::move(kids)).build(); };

    // a, c and e are new around the kept b and d.
    cases.push_back({"insert_front_middle_end", div({list({item("b"), item("d")})}),
                     div({list({item("a"), item("b"), item("c"), item("d"), item("e")})}),
                     {"root", "list", "b", "d"}, {}});
    cases.push_back({"remove_middle_and_ends", div({list({item("a"), item("b"), item("c"), item("d"), item("e")})}),
                     div({list({item("b"), item("d")})}), {"root", "list", "b", "d"}, {}});
    // All four keyed items must move, not be recreated.
    cases.push_back({"reverse_by_key", div({list({item("a"), item("b"), item("c"), item("d")})}),
                     div({list({item("d"), item("c"), item("b"), item("a")})}), {"list", "a", "b", "c", "d"}, {}});
    cases.push_back({"rotate_and_swap", div({list({item("a"), item("b"), item("c"), item("d"), item("e")})}),
                     div({list({item("e"), item("a"), item("c"), item("b"), item("d")})}),
                     {"a", "b", "c", "d", "e"}, {}});
    // c leaves, x arrives, and a keeps its node even though its text changes to "A!".
    cases.push_back({"move_insert_remove_at_once", div({list({item("a"), item("b"), item("c"), item("d")})}),
                     div({list({item("d"), item("x"), item("b"), item("a", "A!")})}), {"a", "b", "d"}, {}});
    // class changes, title goes, lang arrives, and id stays the same.
    cases.push_back({"attribute_changes",
                     el("div").attr("data-k", "root").attr("class", "a").attr("title", "t").attr("id", "x").build(),
                     el("div").attr("data-k", "root").attr("class", "b").attr("lang", "en").attr("id", "x").build(),
                     {"root"}, {}});
    // The paragraph has two text parts, and only the first changes.
    cases.push_back({"text_changes", div({el("p").attr("data-k", "p").text("one").text(" two").build()}),
                     div({el("p").attr("data-k", "p").text("uno").text(" two").build()}), {"p"}, {}});
    // The component in the middle changes type, so its element must be new while the siblings on
    // either side stay.
    cases.push_back({"component_type_change_remounts",
                     div({el("span").attr("data-k", "before").build(), component(Badge, LabelProps{"x"}),
                          el("span").attr("data-k", "after").build()}),
                     div({el("span").attr("data-k", "before").build(), component(Tag, LabelProps{"x"}),
                          el("span").attr("data-k", "after").build()}),
                     {"before", "after"}, {"slot-x"}});
    // Same component type with new props (n 1 to 2): the node, and with it the signal, must
    // survive.
    cases.push_back({"component_props_change_keeps",
                     div({component(Badge, LabelProps{"x", 1})}), div({component(Badge, LabelProps{"x", 2})}),
                     {"slot-x"}, {}});
    // Same mark but a new tag: the element is replaced, while its parent stays.
    cases.push_back({"tag_change_remounts", div({el("div").attr("data-k", "n").text("x").build()}),
                     div({el("section").attr("data-k", "n").text("x").build()}), {"root"}, {"n"}});
    // Without keys, element, text and empty slots change places. Only b, the same tag in the same
    // last slot, must survive.
    cases.push_back({"element_text_placeholder_swaps",
                     div({el("a").attr("data-k", "a").build(), text("t"), empty(), el("b").attr("data-k", "b").build()}),
                     div({empty(), el("a").attr("data-k", "a2").build(), text("u"), el("b").attr("data-k", "b").build()}),
                     {"b"}, {}});
    // part0 stays; part1 and part2 must be inserted before "bottom", not after it.
    cases.push_back({"fragment_grows_in_the_middle",
                     div({el("hr").attr("data-k", "top").build(), component(Parts, PartsProps{1}),
                          el("hr").attr("data-k", "bottom").build()}),
                     div({el("hr").attr("data-k", "top").build(), component(Parts, PartsProps{3}),
                          el("hr").attr("data-k", "bottom").build()}),
                     {"top", "part0", "bottom"}, {}});
    // The fragment empties while the keyed list before it reorders; the element after it must
    // stay.
    cases.push_back({"fragment_empties_then_keyed_move",
                     div({list({item("a"), item("b")}), component(Parts, PartsProps{2}), el("p").attr("data-k", "end").build()}),
                     div({list({item("b"), item("a")}), component(Parts, PartsProps{0}), el("p").attr("data-k", "end").build()}),
                     {"a", "b", "end"}, {}});
    // Each keyed Badge must keep its own node, and so its signal, through the reorder.
    cases.push_back({"keyed_components_reorder",
                     div({component(Badge, LabelProps{"1"}).key("1"), component(Badge, LabelProps{"2"}).key("2"),
                          component(Badge, LabelProps{"3"}).key("3")}),
                     div({component(Badge, LabelProps{"3"}).key("3"), component(Badge, LabelProps{"1"}).key("1"),
                          component(Badge, LabelProps{"2"}).key("2")}),
                     {"slot-1", "slot-2", "slot-3"}, {}});
    // An unkeyed list grows by one at the end.
    cases.push_back({"unkeyed_list_grows_and_shrinks", div({el("ol").attr("data-k", "ol").add(std::vector<Node>{
                         el("li").text("1"), el("li").text("2")}).build()}),
                     div({el("ol").attr("data-k", "ol").add(std::vector<Node>{el("li").text("1"), el("li").text("2"),
                                                                             el("li").text("3")}).build()}),
                     {"ol"}, {}});
    // The outer groups swap by key while each inner keyed list changes: c gains d, and a and b
    // reverse.
    cases.push_back({"nested_keyed_lists",
                     div({el("div").key("g1").attr("data-k", "g1").add(list({item("a"), item("b")})).build(),
                          el("div").key("g2").attr("data-k", "g2").add(list({item("c")})).build()}),
                     div({el("div").key("g2").attr("data-k", "g2").add(list({item("c"), item("d")})).build(),
                          el("div").key("g1").attr("data-k", "g1").add(list({item("b"), item("a")})).build()}),
                     {"g1", "g2", "a", "b", "c"}, {}});
    // SVG attribute names keep their case only on elements of the SVG namespace (an HTML element would report
    // "viewbox"), and a foreignObject holds HTML again.
    cases.push_back({"svg_icon_grows",
                     div({el("button").attr("data-k", "btn").add(
                         el("svg").attr("data-k", "icon").attr("viewBox", "0 0 24 24").add(
                             el("path").attr("data-k", "p1").attr("d", "M4 4h16v16H4z"))).build()}),
                     div({el("button").attr("data-k", "btn").add(
                         el("svg").attr("data-k", "icon").attr("viewBox", "0 0 24 24")
                             .add(el("path").attr("data-k", "p1").attr("d", "M6 6h12v12H6z"))
                             .add(el("circle").attr("data-k", "c").attr("cx", "12").attr("cy", "12").attr("r", "3"))
                             .add(el("foreignObject").attr("data-k", "fo").attr("width", "24").attr("height", "24")
                                      .add(el("p").attr("data-k", "html").text("x")))).build()}),
                     {"btn", "icon", "p1"}, {}});
    // The title and text carry markup-like strings and stray bytes. The WebKit test later checks
    // that no img element exists, so these values must stay plain text.
    cases.push_back({"hostile_text_stays_text",
                     div({el("p").attr("data-k", "p").text("BTC").build()}),
                     div({el("p").attr("data-k", "p").attr("title", "\"><img src=x onerror=alert(1)>")
                              .text("<img src=x onerror=alert(1)>").text(" broken \xFF\xC3 bytes & <b>").build()}),
                     {"p"}, {}});
    return cases;
}

}  // namespace webui::test
