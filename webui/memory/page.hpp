#pragma once
// The in-memory page: applies the same patches the WebKit page gets to a small DOM of its own, serialises it as the
// body's innerHTML would, finds elements by CSS selector, injects events the way the page runtime reports them, and
// records the page scripts components run so a test can answer for the page.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webui/node.hpp"
#include "webui/patch.hpp"
#include "webui/runtime.hpp"

namespace webui::memory {

struct DomNode {
    enum class Type { Element, Text, Comment };
    Type type = Type::Element;
    std::uint32_t id = 0;
    std::string tag;   // Element
    bool svg = false;  // Element in the SVG namespace
    std::string text;  // Text, Comment
    std::vector<Attr> attrs;  // in the order they were first set, as the DOM keeps them
    std::string value;        // a field's value property
    bool checked = false;
    std::map<std::string, std::uint8_t> listeners;  // event type -> EventFlags
    std::optional<Instant> painted_at;  // first paint, for an element listening with kReportPainted
    DomNode* parent = nullptr;
    std::vector<DomNode*> children;

    const std::string* attr(std::string_view name) const;
    bool has_class(std::string_view cls) const;
};

class Page final : public PageBridge {
public:
    Page();
    ~Page() override;

    // Where messages for the runtime go (Runtime::receive); the harness connects it.
    void set_sink(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }
    // The clock that stamps paints and clicks (the harness's virtual time). This page has no frames: a patch is on
    // screen as soon as it is applied, so an element is painted by the patch that asks for its paint time.
    void set_clock(std::function<Instant()> now) { now_ = std::move(now); }

    void apply(const Patch& patch) override;
    void run_script(std::uint64_t channel, const std::string& source) override;
    void close_channel(std::uint64_t channel) override;

    // The body's innerHTML. Empty placeholders appear as "<!---->" unless `placeholders` is false.
    std::string html(bool placeholders = true) const;
    // The outerHTML of the first element matching `selector` ("" when none).
    std::string outer_html(std::string_view selector, bool placeholders = true) const;
    // The textContent of the first match ("" when none).
    std::string text(std::string_view selector) const;
    // Selectors: tag, #id, .class, [attr], [attr=value], [attr="value"], :nth-of-type(n), compounds of these, and
    // the descendant (space) and child (>) combinators.
    const DomNode* query(std::string_view selector) const;
    std::vector<const DomNode*> query_all(std::string_view selector) const;
    std::size_t count(std::string_view selector) const { return query_all(selector).size(); }
    std::optional<std::string> attr(std::string_view selector, std::string_view name) const;
    // A field's current value (its property, as the user sees it).
    std::optional<std::string> value(std::string_view selector) const;

    // Event injection. Each answers false when nothing matches `selector`. Events bubble from the element to the
    // body through the listeners the patches set, honouring their flags, as in the page.
    // click: a disabled element gets none; a submit button's click (not prevented) submits its form. `detail` is
    // the pointer's click count: 2 is the second click of a double click, 0 a click no pointer made. A listener
    // with kReportPainted hears how long its element has been painted, by the clock.
    // Events run their handlers at once: renders wait for the loop, so several events in a row reach the program
    // before the page shows any of their effects, as quick clicks can in the real page.
    bool click(std::string_view selector, unsigned detail = 1);
    // Sets the field's value as if typed, then fires "input".
    bool input(std::string_view selector, std::string value);
    // Sets the field's value (or checked state for a checkbox), then fires "change".
    bool change(std::string_view selector, std::string value);
    // keydown with the key's name; a disabled control gets none (it cannot have the focus); Enter in a form's input
    // submits the form (not prevented).
    bool keydown(std::string_view selector, std::string key);
    // Fires "submit" at a form.
    bool submit(std::string_view selector);

    // Page scripts components ran, in order, and the test's answers for the page.
    struct Script {
        std::uint64_t channel = 0;
        std::string source;
        bool closed = false;  // the component's side dropped the channel
    };
    const std::vector<Script>& scripts() const { return scripts_; }
    // The last script whose source contains `needle`, or nullptr.
    const Script* find_script(std::string_view needle) const;
    // Sends `json` from the script on `channel` as its `send(value)` would; false when the channel is closed.
    bool send(std::uint64_t channel, std::string json);
    // The script's body finished: its channel ends.
    bool finish(std::uint64_t channel);

    // How many patches were applied (one per render pass that changed something).
    std::size_t patch_count() const { return patch_count_; }

private:
    DomNode* node(std::uint32_t id) const;
    DomNode* make(std::uint32_t id, DomNode::Type type);
    void detach(DomNode* n);
    void forget(DomNode* n);
    DomNode* find_mut(std::string_view selector) const;
    // Bubbles `type` from `target`; answers whether a listener prevented the default action.
    bool dispatch(DomNode* target, const std::string& type, const std::string& extra);
    void post(const std::string& message);

    std::unordered_map<std::uint32_t, std::unique_ptr<DomNode>> nodes_;
    DomNode* body_ = nullptr;
    std::vector<Script> scripts_;
    std::function<void(std::string_view)> sink_;
    std::function<Instant()> now_;
    std::size_t patch_count_ = 0;
};

// innerHTML-style serialisation of one node.
void serialise(const DomNode& n, std::string& out, bool placeholders);

}  // namespace webui::memory
