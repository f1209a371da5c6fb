#pragma once
// The virtual element tree a component renders: elements, text, components, fragments and the empty placeholder.
//
//   webui::Node row = webui::el("li").cls(active ? "item active" : "item").key(symbol)
//                         .on_click([=] { on_select(symbol); })
//                         .add(webui::el("strong").text(symbol))
//                         .add(webui::component(Price, PriceProps{mid}));
//
// Text given to `text(...)` only ever becomes a DOM text node and attribute values are set with setAttribute, so
// outside data can never become markup. There is deliberately no way to inject HTML.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "webui/callback.hpp"

namespace webui {

// What a page event carries back to its handler.
struct Event {
    std::string type;   // "click", "input", "change", "submit", "keydown", ...
    std::string value;  // input/change: the field's whole current value
    bool checked = false;  // input/change on a checkbox
    std::string key;    // keydown: the key's name ("Escape", "Enter", "a")
    // click: the pointer's click count (the DOM event's detail): 1 for a single click, 2 for the second click of a
    // double click, and so on; 0 for a click no pointer made (keyboard activation, a script's click()).
    unsigned detail = 0;
    // click on an element listening with kReportPainted: how long the element had been on screen when the page
    // handled the click, measured in the page from the element's first paint. A real click's own time stamp runs
    // ahead of the page's clock in WebKitGTK and is capped at that moment, so a page that was busy and handled the
    // click late counts the wait as time on screen. Absent when the element had not been painted yet.
    std::optional<std::chrono::microseconds> painted_for;
};

// How a listener treats the page event before it is sent back (decided in the page, synchronously).
enum EventFlags : std::uint8_t {
    kNoFlags = 0,
    kPreventDefault = 1,   // e.preventDefault(): no form submission, no link navigation
    kStopPropagation = 2,  // e.stopPropagation(): ancestors' listeners of the same type do not hear it
    kReportPainted = 4,    // the page notes the element's first paint; its clicks carry Event::painted_for
};

class Node;
namespace detail {
struct ComponentCall;
}

struct Attr {
    std::string name;
    std::string value;
    friend bool operator==(const Attr&, const Attr&) = default;
};

struct Listener {
    std::string type;
    std::uint8_t flags = 0;
    Callback<const Event&> handler;
    friend bool operator==(const Listener&, const Listener&) = default;
};

// One node of the virtual tree. A value: copy it, store it in props (an element slot), compare it.
class Node {
public:
    enum class Kind : std::uint8_t { Empty, Text, Element, Component, Fragment };

    // The empty placeholder (renders as an HTML comment, so it keeps its place among siblings).
    Node() = default;

    Kind kind() const { return kind_; }
    bool is_empty() const { return kind_ == Kind::Empty; }
    const std::string& tag() const { return str_; }   // Element
    const std::string& text() const { return str_; }  // Text
    const std::vector<Attr>& attrs() const { return attrs_; }
    const std::vector<Listener>& listeners() const { return listeners_; }
    const std::vector<Node>& children() const { return children_; }
    const std::string* key() const { return has_key_ ? &key_ : nullptr; }
    const detail::ComponentCall* call() const { return call_.get(); }

    // Keys match children across renders: a keyed child keeps its DOM nodes and component state when the list
    // re-orders. Give keys to every child of a list that can change.
    Node& key(std::string k) & {
        key_ = std::move(k);
        has_key_ = true;
        return *this;
    }
    Node&& key(std::string k) && { return std::move(key(std::move(k))); }

    friend bool operator==(const Node& a, const Node& b);

private:
    friend class El;
    friend Node text(std::string);
    friend Node fragment(std::vector<Node>);
    template <class Props>
    friend Node component(Node (*)(const Props&), Props);
    friend Node component(Node (*)());
    friend struct NodeAccess;

    Kind kind_ = Kind::Empty;
    bool has_key_ = false;
    std::string str_;
    std::string key_;
    std::vector<Attr> attrs_;  // sorted by name, unique
    std::vector<Listener> listeners_;
    std::vector<Node> children_;
    std::shared_ptr<const detail::ComponentCall> call_;
};

// A text node. Any bytes are fine: invalid UTF-8 shows as U+FFFD.
Node text(std::string content);
// The empty placeholder.
inline Node empty() { return Node(); }
// Several siblings without a wrapper element (a component may render one).
Node fragment(std::vector<Node> children);

// Builder of one element. Converts to Node implicitly.
class El {
public:
    explicit El(std::string_view tag);

    // Sets an attribute (a second call with the same name replaces the value). On input, textarea and select,
    // "value" is the field's value: it is written only when the rendered value changed since the last render, so
    // text being typed is never overwritten. "checked" likewise sets the checkbox state.
    El& attr(std::string_view name, std::string value) &;
    El&& attr(std::string_view name, std::string value) && { return std::move(attr(name, std::move(value))); }
    // Sets the attribute to "" when `on`, leaves it out otherwise (disabled, hidden, open, ...).
    El& flag(std::string_view name, bool on) &;
    El&& flag(std::string_view name, bool on) && { return std::move(flag(name, on)); }
    El& cls(std::string value) & { return attr("class", std::move(value)); }
    El&& cls(std::string value) && { return std::move(cls(std::move(value))); }
    El& title(std::string value) & { return attr("title", std::move(value)); }
    El&& title(std::string value) && { return std::move(title(std::move(value))); }
    El& key(std::string k) & {
        node_.key(std::move(k));
        return *this;
    }
    El&& key(std::string k) && { return std::move(key(std::move(k))); }

    // Listens for a page event on this element. The page applies `flags` at once; the handler runs on the UI thread
    // shortly after, with the handler of the latest render.
    El& on(std::string_view type, Callback<const Event&> handler, std::uint8_t flags = kNoFlags) &;
    El&& on(std::string_view type, Callback<const Event&> handler, std::uint8_t flags = kNoFlags) && {
        return std::move(on(type, std::move(handler), flags));
    }
    template <class F>
        requires std::is_invocable_v<F&>
    El& on_click(F&& fn, std::uint8_t flags = kNoFlags) & {
        return on("click", Callback<const Event&>([f = std::forward<F>(fn)](const Event&) mutable { f(); }), flags);
    }
    template <class F>
        requires std::is_invocable_v<F&>
    El&& on_click(F&& fn, std::uint8_t flags = kNoFlags) && {
        return std::move(on_click(std::forward<F>(fn), flags));
    }
    // A click handler that looks at the event (its click count).
    template <class F>
        requires std::is_invocable_v<F&, const Event&>
    El& on_click(F&& fn, std::uint8_t flags = kNoFlags) & {
        return on("click", Callback<const Event&>(std::forward<F>(fn)), flags);
    }
    template <class F>
        requires std::is_invocable_v<F&, const Event&>
    El&& on_click(F&& fn, std::uint8_t flags = kNoFlags) && {
        return std::move(on_click(std::forward<F>(fn), flags));
    }
    // Input events with the field's current value.
    template <class F>
        requires std::is_invocable_v<F&, std::string>
    El& on_input(F&& fn) & {
        return on("input", Callback<const Event&>([f = std::forward<F>(fn)](const Event& e) mutable { f(e.value); }));
    }
    template <class F>
        requires std::is_invocable_v<F&, std::string>
    El&& on_input(F&& fn) && {
        return std::move(on_input(std::forward<F>(fn)));
    }
    // Form submission; the page's own submission (navigation) is always suppressed.
    template <class F>
        requires std::is_invocable_v<F&>
    El& on_submit(F&& fn) & {
        return on("submit", Callback<const Event&>([f = std::forward<F>(fn)](const Event&) mutable { f(); }),
                  kPreventDefault);
    }
    template <class F>
        requires std::is_invocable_v<F&>
    El&& on_submit(F&& fn) && {
        return std::move(on_submit(std::forward<F>(fn)));
    }

    // Appends a child; an empty placeholder is kept (it holds the place of optional content).
    El& add(Node child) &;
    El&& add(Node child) && { return std::move(add(std::move(child))); }
    // Appends several children (a fragment's children are spliced in).
    El& add(std::vector<Node> children) &;
    El&& add(std::vector<Node> children) && { return std::move(add(std::move(children))); }
    // Appends a text child.
    El& text(std::string content) & { return add(webui::text(std::move(content))); }
    El&& text(std::string content) && { return std::move(text(std::move(content))); }

    operator Node() && { return std::move(node_); }
    Node build() && { return std::move(node_); }

private:
    Node node_;
};

inline El el(std::string_view tag) { return El(tag); }

namespace detail {

// A component and its props, type-erased. Two calls are the same component when they call the same function.
struct ComponentCall {
    virtual ~ComponentCall() = default;
    virtual const void* type() const = 0;
    virtual const char* name() const = 0;
    // Same component and props equal by value.
    virtual bool same_props(const ComponentCall& other) const = 0;
    virtual Node render() const = 0;
};

template <class Props>
struct ComponentCallT final : ComponentCall {
    using Fn = Node (*)(const Props&);
    ComponentCallT(Fn f, Props p) : fn(f), props(std::move(p)) {}
    const void* type() const override { return reinterpret_cast<const void*>(fn); }
    const char* name() const override { return typeid(Props).name(); }
    bool same_props(const ComponentCall& other) const override {
        return other.type() == type() && static_cast<const ComponentCallT&>(other).props == props;
    }
    Node render() const override { return fn(props); }
    Fn fn;
    Props props;
};

struct NoProps {
    friend bool operator==(const NoProps&, const NoProps&) = default;
};

}  // namespace detail

// A component: a function of typed props, rendered in place. Props must compare by value (operator==); the
// component re-renders only when its props differ from the last render's or a signal it read changed. The same
// function at the same place keeps its state; another function there is a new component (the old one unmounts).
template <class Props>
Node component(Node (*fn)(const Props&), Props props) {
    static_assert(std::equality_comparable<Props>, "component props need operator==");
    Node n;
    n.kind_ = Node::Kind::Component;
    n.call_ = std::make_shared<detail::ComponentCallT<Props>>(fn, std::move(props));
    return n;
}
// A component without props.
Node component(Node (*fn)());

}  // namespace webui
