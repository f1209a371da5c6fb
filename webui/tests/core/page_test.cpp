// Page events, script channels and the patch wire format, on the in-memory page.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"
#include "webui/patch.hpp"
#include "webui/script_value.hpp"
#include "webui/url_opener.hpp"

namespace webui {
namespace {

// Copies share one vector through the shared_ptr, so each copy taken from context or captured by a
// handler appends to the same log. Defaulted equality compares the pointer, so all copies compare
// equal.
struct Log {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    void add(std::string s) const { lines->push_back(std::move(s)); }
    friend bool operator==(const Log&, const Log&) = default;
};

// Equality covers the symbol and both callbacks. List makes the callbacks with use_callback, which
// keeps them equal across renders (see the memoised callback test), so a row with the same symbol
// gets equal props.
struct ItemProps {
    std::string symbol;
    Callback<std::string> on_select, on_remove;
    friend bool operator==(const ItemProps&, const ItemProps&) = default;
};
// Copies the callbacks and symbol into locals that the click lambdas capture by value, so the
// handlers do not depend on p after the render returns. kStopPropagation keeps a click on the
// remove button from also reaching the li's select handler.
Node Item(const ItemProps& p) {
    auto sel = p.on_select;
    auto rem = p.on_remove;
    auto sym = p.symbol;
    return el("li").attr("data-sym", p.symbol).on_click([sel, sym] { sel(sym); })
        .add(el("strong").text(p.symbol))
        .add(el("button").cls("remove").on_click([rem, sym] { rem(sym); }, kStopPropagation).text("×"));
}

Node List() {
    auto log = use_context<Log>();
    auto symbols = use_context<Signal<std::vector<std::string>>>();
    auto text = use_signal(std::string());
    auto on_select = use_callback<std::string>([log](std::string s) { log.add("select " + s); });
    auto on_remove = use_callback<std::string>([log](std::string s) { log.add("remove " + s); });
    std::vector<Node> items;
    // Each row is keyed by its symbol, which lets a reorder move the existing rows and their
    // handlers instead of rebuilding them.
    for (auto& s : symbols.get()) items.push_back(component(Item, ItemProps{s, on_select, on_remove}).key(s));
    return el("div")
        .add(el("ul").add(std::move(items)))
        .add(el("form").cls("add")
                 .on_submit([log, text] {
                     // A handler reads the text with peek. Clearing it to "" renders the input's
                     // value as empty again.
                     log.add("add " + text.peek());
                     text.set("");
                 })
                 .add(el("input").attr("type", "text").attr("value", text.get()).on_input([text](std::string v) {
                     text.set(std::move(v));
                 }))
                 .add(el("button").attr("type", "submit").text("Add")));
}

// The list above, mounted with its log and its symbols provided.
struct ListPage {
    memory::Harness h;
    Log log;
    Signal<std::vector<std::string>> symbols;
    // Provides the log and symbols before mounting because List reads both with use_context on its
    // first render. The field order h, log, symbols is the order the tests' structured bindings
    // unpack.
    explicit ListPage(std::vector<std::string> initial = {}) : symbols(std::move(initial)) {
        h.provide(log);
        h.provide(symbols);
        h.mount(component(List));
    }
};

TEST(Events, HandlersFollowTheirRowsAcrossReordersAndStopPropagation) {
    ListPage page({"BTC", "ETH", "SOL"});
    auto& [h, log, symbols] = page;
    symbols.set({"SOL", "BTC", "ETH"});
    h.settle();
    // The click on strong bubbles up to the li's select handler, and after the reorder the first
    // li is SOL's.
    h.click("ul > li strong");                 // the first row is SOL now
    h.click("li[data-sym=ETH] button.remove");  // the row's own select handler must not run
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"select SOL", "remove ETH"}));
}

// nth-of-type counts only siblings with the same tag, from 1. The button inside section is first
// among its own siblings, so :nth-of-type(1) matches two buttons. An unsupported pseudo-class such
// as :first-child matches nothing.
TEST(Selectors, NthOfTypeCountsSiblingsWithTheSameTag) {
    memory::Harness h;
    h.mount(el("div")
                .add(el("p").text("intro"))
                .add(el("button").cls("chip").text("one"))
                .add(el("span"))
                .add(el("button").cls("chip").text("two"))
                .add(el("section").add(el("button").cls("chip").text("inner"))));
    auto& page = h.page();
    EXPECT_EQ(page.text("div > button:nth-of-type(2)"), "two") << "the span and the p do not count";
    EXPECT_EQ(page.text("div > button.chip:nth-of-type(1)"), "one");
    EXPECT_EQ(page.count("button:nth-of-type(1)"), 2u) << "each parent counts its own children";
    EXPECT_EQ(page.count("div > button:nth-of-type(3)"), 0u);
    EXPECT_EQ(page.count("button:nth-of-type(0)"), 0u) << "positions count from 1";
    EXPECT_EQ(page.count("button:first-child"), 0u) << "other pseudo-classes are not understood";
}

TEST(Events, InputValueIsWrittenOnlyWhenTheRenderedValueChanges) {
    ListPage page;
    auto& [h, log, symbols] = page;
    h.input("form.add input", "et");
    h.input("form.add input", "eth");
    EXPECT_EQ(h.page().value("form.add input"), "eth");
    // After the submit, the handler clears the text to "", and the page's input value must become
    // empty too.
    h.click("form.add button");  // a submit button submits its form
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"add eth"}));
    EXPECT_EQ(h.page().value("form.add input"), "");
    h.input("form.add input", "jup");
    // Enter in a text input submits its form. After the second submit the serialized page shows
    // the input without a value attribute.
    h.keydown("form.add input", "Enter");  // implicit submission
    EXPECT_EQ(log.lines->back(), "add jup");
    EXPECT_EQ(h.html(), "<div><ul></ul><form class=\"add\"><input type=\"text\"><button type=\"submit\">Add</button></form></div>");
}

TEST(Events, AFieldEmptiedByTheRenderAfterItsInputIsEmptiedInThePage) {
    // Text pasted and submitted at once: the input and the submit arrive before a render, so the field's rendered
    // value goes from "" to "" while the page shows the pasted text. The page must still be emptied.
    ListPage page;
    auto& [h, log, symbols] = page;
    ASSERT_TRUE(h.page().input("form.add input", "eth"));
    // The handler sets the text to "" while its rendered value is already "". This test requires
    // the page's field to be emptied anyway, even though the rendered value did not change.
    ASSERT_TRUE(h.submit("form.add"));
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"add eth"}));
    EXPECT_EQ(h.page().value("form.add input"), "");
}

// A click carries its count in e.detail: the harness default is 1, and 2 and 0 pass through. In
// raw messages, a missing or negative d gives 0, and 99999999999 is clamped to 1000.
TEST(Events, AClickCarriesItsClickCount) {
    memory::Harness h;
    auto counts = std::make_shared<std::vector<unsigned>>();
    h.provide(counts);
    h.mount(component(+[]() -> Node {
        auto seen = use_context<std::shared_ptr<std::vector<unsigned>>>();
        return el("button").on_click([seen](const Event& e) { seen->push_back(e.detail); }).text("b");
    }));
    h.click("button");
    h.click("button", 2);
    h.click("button", 0);
    const auto id = std::to_string(h.page().query("button")->id);
    // A raw event message: n is the node id, t the event type, and d the click count.
    h.runtime().receive("{\"n\":" + id + ",\"t\":\"click\"}");  // from a page that sends none
    h.runtime().receive("{\"n\":" + id + ",\"t\":\"click\",\"d\":-1}");
    h.runtime().receive("{\"n\":" + id + ",\"t\":\"click\",\"d\":99999999999}");
    EXPECT_EQ(*counts, (std::vector<unsigned>{1, 2, 0, 0, 0, 1000}));
}

// painted_for is filled only for handlers flagged kReportPainted. Time counts from when the
// element was drawn, so the first click reads 0 and one 250 ms later reads 250000 µs. An explicit
// p is read in milliseconds, so 12.5 gives 12500 µs. The values -1, "5", 1e300 and null each give
// nullopt, as does the unflagged button.
TEST(Events, AClickReportsHowLongItsElementHadBeenPaintedWhenAsked) {
    using Shown = std::optional<std::chrono::microseconds>;
    memory::Harness h;
    auto seen = std::make_shared<std::vector<Shown>>();
    auto showing = Signal<bool>(false);
    h.provide(seen);
    h.provide(showing);
    h.mount(component(+[]() -> Node {
        auto log = use_context<std::shared_ptr<std::vector<Shown>>>();
        auto record = [log](const Event& e) { log->push_back(e.painted_for); };
        return el("div")
            .add(el("button").cls("plain").on_click(record).text("plain"))
            .add(use_context<Signal<bool>>().get() ? Node(el("button").cls("timed").on_click(record, kReportPainted))
                                                   : empty());
    }));
    // These three seconds pass before the timed button exists, so they must not count toward its
    // painted time.
    h.advance(std::chrono::seconds(3));
    // Drawn by a render held up for a second: the time counts from the drawing, not from the change that asked.
    showing.set(true);
    h.loop().stall(std::chrono::seconds(1));
    h.settle();
    h.click("button.timed");
    h.advance(std::chrono::milliseconds(250));
    h.click("button.timed");
    h.click("button.plain");
    const auto id = std::to_string(h.page().query("button.timed")->id);
    for (const char* p : {"-1", "\"5\"", "1e300", "null"})
        h.runtime().receive("{\"n\":" + id + ",\"t\":\"click\",\"p\":" + p + "}");
    h.runtime().receive("{\"n\":" + id + ",\"t\":\"click\",\"p\":12.5}");
    EXPECT_EQ(*seen, (std::vector<Shown>{std::chrono::microseconds(0), std::chrono::microseconds(250'000),
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::chrono::microseconds(12'500)}));
}

// The element is kept across renders while its flag goes off and back on. The unflagged click
// reads nullopt, and the click after re-flagging reads 0 rather than the three earlier seconds.
TEST(Events, AnElementKeptByARenderAndAskedAgainCountsItsPaintAfresh) {
    using Shown = std::optional<std::chrono::microseconds>;
    memory::Harness h;
    auto seen = std::make_shared<std::vector<Shown>>();
    auto timed = Signal<bool>(true);
    h.provide(seen);
    h.provide(timed);
    h.mount(component(+[]() -> Node {
        auto log = use_context<std::shared_ptr<std::vector<Shown>>>();
        auto record = [log](const Event& e) { log->push_back(e.painted_for); };
        return el("button").cls("b").on_click(record, use_context<Signal<bool>>().get() ? kReportPainted : kNoFlags)
            .text("b");
    }));
    h.advance(std::chrono::seconds(3));
    // The same element stops asking and asks again: its three seconds on screen were for what it was before.
    timed.set(false);
    h.settle();
    h.click("button.b");
    timed.set(true);
    h.settle();
    h.click("button.b");
    EXPECT_EQ(*seen, (std::vector<Shown>{std::nullopt, std::chrono::microseconds(0)}));
}

// After the row is removed, a click aimed at its old id, non-JSON text, a JSON array, and fields
// of the wrong type must all leave the log empty.
TEST(Events, MessagesForGoneNodesAndMalformedMessagesAreIgnored) {
    ListPage page({"BTC"});
    auto& [h, log, symbols] = page;
    auto id = h.page().query("li")->id;
    symbols.set({});
    h.settle();
    h.runtime().receive("{\"n\":" + std::to_string(id) + ",\"t\":\"click\"}");
    h.runtime().receive("not json");
    h.runtime().receive("[1,2]");
    h.runtime().receive("{\"n\":\"x\",\"t\":5}");
    h.settle();
    EXPECT_TRUE(log.lines->empty());
}

// Runs a script in the component's scope and reads its values from a channel. An empty recv means
// the channel ended, and a value that is not a boolean also ends the loop. The drop hook runs a
// script when the component unmounts.
Node Theme() {
    auto log = use_context<Log>();
    auto scope = use_scope();
    use_task([log, scope]() -> Task<> {
        // The script sends once and then awaits a promise that never settles, so its channel ends
        // only through h.finish or through the component going away.
        auto ch = scope.eval("send(matchMedia('(prefers-color-scheme: light)').matches); await new Promise(() => {});");
        for (;;) {
            auto v = co_await ch.recv();
            if (!v) break;
            auto b = v->as_bool();
            if (!b) break;  // not a boolean: the loop ends
            log.add(*b ? "light" : "dark");
        }
        log.add("ended");
    });
    use_drop([] { run_script("window.removeListener && window.removeListener();"); });
    return empty();
}

TEST(Scripts, ChannelDeliversValuesInOrderAndEndsWithTheScriptOrItsComponent) {
    memory::Harness h;
    Log log;
    Signal<bool> shown(true);
    h.provide(log);
    h.provide(shown);
    h.mount(component(+[]() -> Node { return use_context<Signal<bool>>().get() ? component(Theme) : empty(); }));
    // Finds the running script by a piece of its source text.
    auto* script = h.page().find_script("prefers-color-scheme");
    ASSERT_NE(script, nullptr);
    auto ch = script->channel;
    EXPECT_TRUE(h.send(ch, "true"));
    EXPECT_TRUE(h.send(ch, "false"));
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"light", "dark"}));
    h.finish(ch);  // the script's body returned: the channel ends
    EXPECT_EQ(log.lines->back(), "ended");

    // A second mount: this time the component goes away while the script still runs.
    shown.set(false);
    h.settle();
    shown.set(true);
    h.settle();
    auto* again = h.page().find_script("prefers-color-scheme");
    // The remount runs the script again on a new channel.
    ASSERT_NE(again->channel, ch);
    auto ch2 = again->channel;
    EXPECT_TRUE(h.send(ch2, "true"));
    shown.set(false);
    h.settle();
    // The newest script on the page is the one the drop hook ran at unmount.
    EXPECT_TRUE(h.page().scripts().back().source.find("removeListener") != std::string::npos) << "drop hook ran";
    bool closed = false;
    // After the unmount, ch2's script is marked closed, sends on it fail, and the log gains no
    // second "ended": the task does not get past its await to the line after the loop.
    for (auto& s : h.page().scripts())
        if (s.channel == ch2) closed = s.closed;
    EXPECT_TRUE(closed);
    EXPECT_FALSE(h.send(ch2, "false"));
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"light", "dark", "ended", "light"}));
}

TEST(PatchFormat, TextIsEscapedForScriptsAndBrokenUtf8IsReplaced) {
    EXPECT_EQ(js_string("a\"b\\c\n</script>\x01"), "\"a\\\"b\\\\c\\n</script>\\u0001\"");
    EXPECT_EQ(js_string("ok \xE2\x80\xA8 line"), "\"ok \\u2028 line\"");
    EXPECT_EQ(js_string("bad \xFF\xC3 end"), "\"bad \\ufffd\\ufffd end\"");
    EXPECT_EQ(js_string("€ ✓ 𝄞"), "\"€ ✓ 𝄞\"");
    // In the wire format, CreateElement writes its id and tag, and SetAttr writes its id, name and
    // value. Insert writes its node and both numbers. Listen writes the event name before its
    // number. The attribute value "<x>" is not escaped for HTML.
    Patch p;
    p.ops.push_back({PatchOp::Code::CreateElement, 5, 0, 0, "div", ""});
    p.ops.push_back({PatchOp::Code::SetAttr, 5, 0, 0, "title", "<x>"});
    p.ops.push_back({PatchOp::Code::Insert, 1, 5, 0, "", ""});
    p.ops.push_back({PatchOp::Code::Listen, 5, 3, 0, "click", ""});
    EXPECT_EQ(p.to_json(), R"([["c",5,"div"],["a",5,"title","<x>"],["i",1,5,0],["h",5,"click",3]])");
}

TEST(ScriptValues, TypedAccessors) {
    // as_bool accepts only a JSON boolean, so "1" gives nullopt, and as_string strips the JSON
    // quotes.
    EXPECT_EQ(ScriptValue("true").as_bool(), true);
    EXPECT_EQ(ScriptValue("1").as_bool(), std::nullopt);
    EXPECT_EQ(ScriptValue("\"x\"").as_string(), "x");
    EXPECT_EQ(ScriptValue("2.5").as_number(), 2.5);
    EXPECT_TRUE(ScriptValue("null").is_null());
}

// Of the four URLs opened by the click, only the https one is recorded. The file, javascript and
// newline-bearing URLs are refused. is_web_url rejects ftp and accepts plain http with a port.
TEST(Platform, OpenerTakesOnlyWebAddresses) {
    memory::Harness h;
    h.mount(component(+[]() -> Node {
        return el("a").on_click([] {
            open_url("https://solscan.io/tx/abc");
            open_url("file:///etc/passwd");
            open_url("javascript:alert(1)");
            open_url("https://x.example/\nrm -rf");
        }, kPreventDefault).text("tx");
    }));
    h.click("a");
    EXPECT_EQ(h.opened_urls(), (std::vector<std::string>{"https://solscan.io/tx/abc"}));
    EXPECT_FALSE(is_web_url("ftp://x"));
    EXPECT_TRUE(is_web_url("http://localhost:1/"));
}

}  // namespace
}  // namespace webui
