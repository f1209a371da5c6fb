/*
 * Builds and compares the Node trees that components render. The free functions make text,
 * fragment and plain-component nodes, and El builds an element step by step. El keeps attributes
 * sorted by name and at most one listener per event type. add splices the children of unkeyed
 * fragments into the element. operator== compares two trees structurally, with plain components
 * judged equal when they wrap the same function.
 */
#include "webui/node.hpp"

#include <algorithm>

namespace webui {

namespace {

struct PlainComponentCall final : detail::ComponentCall {
    explicit PlainComponentCall(Node (*f)()) : fn(f) {}
    // The function pointer is the component's identity, so two calls of the same function have the
    // same type.
    const void* type() const override { return reinterpret_cast<const void*>(fn); }
    const char* name() const override { return "component"; }
    // A plain component has no props, so the same function always counts as the same props.
    bool same_props(const ComponentCall& other) const override { return other.type() == type(); }
    Node render() const override { return fn(); }
    Node (*fn)();
};

}  // namespace

bool operator==(const Node& a, const Node& b) {
    // Keys are compared before kind-specific content, so two otherwise equal nodes with different
    // keys are unequal.
    if (a.kind_ != b.kind_ || a.has_key_ != b.has_key_ || a.key_ != b.key_) return false;
    switch (a.kind_) {
        case Node::Kind::Empty:
            return true;
        case Node::Kind::Text:
            return a.str_ == b.str_;
        case Node::Kind::Component:
            // Either the same shared call, or two calls that report the same props.
            return a.call_ == b.call_ || (a.call_ && b.call_ && a.call_->same_props(*b.call_));
        case Node::Kind::Element:
            if (a.str_ != b.str_ || a.attrs_ != b.attrs_ || a.listeners_ != b.listeners_) return false;
            // Elements go on to compare their children exactly as fragments do.
            [[fallthrough]];
        case Node::Kind::Fragment:
            return a.children_ == b.children_;
    }
    return false;
}

Node text(std::string content) {
    Node n;
    n.kind_ = Node::Kind::Text;
    n.str_ = std::move(content);
    return n;
}

Node fragment(std::vector<Node> children) {
    Node n;
    n.kind_ = Node::Kind::Fragment;
    n.children_ = std::move(children);
    return n;
}

Node component(Node (*fn)()) {
    Node n;
    n.kind_ = Node::Kind::Component;
    n.call_ = std::make_shared<PlainComponentCall>(fn);
    return n;
}

El::El(std::string_view tag) {
    node_.kind_ = Node::Kind::Element;
    node_.str_ = std::string(tag);
}

El& El::attr(std::string_view name, std::string value) & {
    auto& attrs = node_.attrs_;
    // Inserting at the lower bound keeps attrs_ sorted by name, so equality does not depend on the
    // order of calls: setting "id" and then "class" stores class before id. Setting an existing
    // name replaces its value.
    auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                               [](const Attr& a, std::string_view n) { return a.name < n; });
    if (it != attrs.end() && it->name == name) {
        it->value = std::move(value);
    } else {
        attrs.insert(it, Attr{std::string(name), std::move(value)});
    }
    return *this;
}

El& El::flag(std::string_view name, bool on) & {
    // A set flag is an attribute with an empty value; clearing it removes every attribute of that
    // name.
    if (on) return attr(name, std::string());
    auto& attrs = node_.attrs_;
    std::erase_if(attrs, [&](const Attr& a) { return a.name == name; });
    return *this;
}

El& El::on(std::string_view type, Callback<const Event&> handler, std::uint8_t flags) & {
    // A second handler for the same event type replaces the first one and its flags, and keeps its
    // position.
    for (auto& l : node_.listeners_) {
        if (l.type == type) {
            l.handler = std::move(handler);
            l.flags = flags;
            return *this;
        }
    }
    node_.listeners_.push_back(Listener{std::string(type), flags, std::move(handler)});
    return *this;
}

El& El::add(Node child) & {
    // An unkeyed fragment is flattened into this element's children; a keyed fragment stays one
    // child.
    if (child.kind() == Node::Kind::Fragment && !child.key()) {
        for (auto& c : child.children_) node_.children_.push_back(std::move(c));
    } else {
        node_.children_.push_back(std::move(child));
    }
    return *this;
}

El& El::add(std::vector<Node> children) & {
    // This reserve is only a lower bound, since fragments among the children can expand into
    // several nodes.
    node_.children_.reserve(node_.children_.size() + children.size());
    for (auto& c : children) add(std::move(c));
    return *this;
}

}  // namespace webui
