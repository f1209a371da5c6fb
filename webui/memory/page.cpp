/*
 * An in-memory DOM for tests. apply replays patch operations onto nodes kept by id, with node 1 as
 * the body, and queries parse a small selector language and search depth-first below the body.
 * Event helpers change the target, then dispatch bubbles up to the body, posting one JSON message
 * to the sink per listener found. Page scripts are only recorded; send and finish post the answers
 * a real page would.
 */
#include "webui/memory/page.hpp"

#include <algorithm>
#include <chrono>

#include "base/numbers.hpp"
#include "webui/log.hpp"

namespace webui::memory {

using detail::log_warning;

namespace {

// Void elements get no closing tag, and any children they hold are not written.
bool is_void(std::string_view tag) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",  "img",
                                                 "input", "link", "meta", "source", "track", "wbr"};
    return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// Text directly inside these elements is written unescaped.
bool is_raw_text(std::string_view tag) {
    return tag == "style" || tag == "script" || tag == "xmp" || tag == "iframe" || tag == "noembed" ||
           tag == "noframes" || tag == "plaintext";
}

// Escapes &, < and >, plus the double quote in attributes. A UTF-8 no-break space (bytes C2 A0)
// becomes &nbsp; and both bytes are consumed. Single quotes stay, since attribute values are
// always written in double quotes.
void escape(std::string& out, std::string_view s, bool attribute) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '&') out += "&amp;";
        else if (c == '"' && attribute) out += "&quot;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else out.push_back(c);
    }
}

// Concatenates text nodes depth-first; comments, attributes and field values do not count.
void text_content(const DomNode& n, std::string& out) {
    if (n.type == DomNode::Type::Text) out += n.text;
    for (auto* c : n.children) text_content(*c, out);
}

// ---- selectors ----

struct Compound {
    // An empty tag or id matches any element. Every listed class and attribute must be present,
    // and an attribute without a value only needs to exist.
    std::string tag;
    std::string id;
    std::vector<std::string> classes;
    std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
    std::size_t nth_of_type = 0;  // ":nth-of-type(n)", counted from 1; 0: any position
};
// One compound of a selector; steps are matched from the last one backwards.
struct Step {
    char combinator = ' ';  // how this step relates to the previous one: ' ' descendant, '>' child
    Compound compound;
};

// Only ASCII letters, digits, '-' and '_'; escapes are not understood.
bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Parses tags, '*', #id, .class, [name] and [name=value] with optional quotes, and
// :nth-of-type(n), joined by spaces or '>'. Anything else yields nullopt. Example: "form.add >
// input[type=text]" gives two steps, the second with combinator '>'.
std::optional<std::vector<Step>> parse_selector(std::string_view s) {
    std::vector<Step> steps;
    std::size_t i = 0;
    char comb = ' ';
    auto skip_ws = [&] {
        while (i < s.size() && s[i] == ' ') ++i;
    };
    skip_ws();
    while (i < s.size()) {
        Step step;
        step.combinator = comb;
        bool any = false;
        // A compound runs until a space or '>', and is read one part at a time.
        while (i < s.size() && s[i] != ' ' && s[i] != '>') {
            any = true;
            char c = s[i];
            auto ident = [&] {
                std::size_t b = i;
                while (i < s.size() && ident_char(s[i])) ++i;
                return std::string(s.substr(b, i - b));
            };
            if (c == '#') {
                ++i;
                step.compound.id = ident();
            } else if (c == '.') {
                ++i;
                step.compound.classes.push_back(ident());
            } else if (c == '[') {
                ++i;
                std::string name = ident();
                std::optional<std::string> value;
                if (i < s.size() && s[i] == '=') {
                    ++i;
                    // A quoted value ends at the matching quote, so it may hold spaces and ']'.
                    // With no closing quote, i ends past the end and the ']' check fails.
                    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                        char q = s[i++];
                        std::size_t b = i;
                        while (i < s.size() && s[i] != q) ++i;
                        value = std::string(s.substr(b, i - b));
                        ++i;
                    } else {
                        // An unquoted value runs to the next ']'.
                        std::size_t b = i;
                        while (i < s.size() && s[i] != ']') ++i;
                        value = std::string(s.substr(b, i - b));
                    }
                }
                if (i >= s.size() || s[i] != ']') return std::nullopt;
                ++i;
                step.compound.attrs.emplace_back(std::move(name), std::move(value));
            } else if (c == ':') {
                constexpr std::string_view pseudo = ":nth-of-type(";
                if (s.substr(i, pseudo.size()) != pseudo) return std::nullopt;
                i += pseudo.size();
                std::size_t n = 0;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 1'000'000) n = n * 10 + (s[i++] - '0');
                if (n == 0 || i >= s.size() || s[i] != ')') return std::nullopt;
                ++i;
                step.compound.nth_of_type = n;
            } else if (ident_char(c) || c == '*') {
                // '*' adds nothing, because an empty tag already matches any element.
                if (c == '*') ++i;
                else step.compound.tag = ident();
            } else {
                return std::nullopt;
            }
        }
        // An empty compound, as with a leading '>', is rejected.
        if (!any) return std::nullopt;
        steps.push_back(std::move(step));
        skip_ws();
        comb = ' ';
        // The combinator is stored on the step that follows it.
        if (i < s.size() && s[i] == '>') {
            comb = '>';
            ++i;
            skip_ws();
        }
    }
    // An empty or all-space selector has no steps and fails.
    if (steps.empty()) return std::nullopt;
    return steps;
}

// Only elements match. For :nth-of-type(2) among siblings p, div, p, counting p elements up to and
// including the node gives the last one position 2.
bool matches_compound(const DomNode& n, const Compound& c) {
    if (n.type != DomNode::Type::Element) return false;
    if (!c.tag.empty() && n.tag != c.tag) return false;
    if (!c.id.empty()) {
        auto* id = n.attr("id");
        if (!id || *id != c.id) return false;
    }
    for (auto& cls : c.classes)
        if (!n.has_class(cls)) return false;
    for (auto& [name, value] : c.attrs) {
        auto* v = n.attr(name);
        if (!v || (value && *v != *value)) return false;
    }
    if (c.nth_of_type) {
        // A node without a parent has no position.
        if (!n.parent) return false;
        std::size_t position = 0;
        for (const DomNode* sibling : n.parent->children) {
            if (sibling->type == DomNode::Type::Element && sibling->tag == n.tag) ++position;
            if (sibling == &n) break;
        }
        if (position != c.nth_of_type) return false;
    }
    return true;
}

// Tests steps[idx] against n, then earlier steps against the parent for '>' or any ancestor for a
// space. Ancestors stop short of the body, so the body never satisfies a step. The descendant case
// tries every ancestor, so "ul li" also finds an li under nested lists.
bool matches(const DomNode& n, const std::vector<Step>& steps, std::size_t idx, const DomNode* body) {
    if (!matches_compound(n, steps[idx].compound)) return false;
    if (idx == 0) return true;
    if (steps[idx].combinator == '>') {
        return n.parent && n.parent != body && matches(*n.parent, steps, idx - 1, body);
    }
    for (const DomNode* a = n.parent; a && a != body; a = a->parent)
        if (matches(*a, steps, idx - 1, body)) return true;
    return false;
}

// Walks depth-first in document order, testing each child against the last step before searching
// its own children. With first_only the search stops at the first match.
void collect(const DomNode& n, const std::vector<Step>& steps, const DomNode* body,
             std::vector<const DomNode*>& out, bool first_only) {
    for (auto* c : n.children) {
        if (matches(*c, steps, steps.size() - 1, body)) {
            out.push_back(c);
            if (first_only) return;
        }
        collect(*c, steps, body, out, first_only);
        if (first_only && !out.empty()) return;
    }
}

}  // namespace

// Returns the first attribute with that name; SetAttr keeps names unique.
const std::string* DomNode::attr(std::string_view name) const {
    for (auto& a : attrs)
        if (a.name == name) return &a.value;
    return nullptr;
}

// Splits the class attribute on spaces only and compares whole tokens, so "btn" does not match
// "btn-primary".
bool DomNode::has_class(std::string_view cls) const {
    auto* c = attr("class");
    if (!c) return false;
    std::string_view s = *c;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t b = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (s.substr(b, i - b) == cls) return true;
    }
    return false;
}

// Writes attributes in stored order, always double-quoted; placeholder comments appear only when
// asked.
void serialise(const DomNode& n, std::string& out, bool placeholders) {
    switch (n.type) {
        case DomNode::Type::Text:
            if (n.parent && n.parent->type == DomNode::Type::Element && is_raw_text(n.parent->tag)) out += n.text;
            else escape(out, n.text, false);
            return;
        case DomNode::Type::Comment:
            if (placeholders) {
                out += "<!--";
                out += n.text;
                out += "-->";
            }
            return;
        case DomNode::Type::Element:
            out.push_back('<');
            out += n.tag;
            for (auto& a : n.attrs) {
                out.push_back(' ');
                out += a.name;
                out += "=\"";
                escape(out, a.value, true);
                out.push_back('"');
            }
            out.push_back('>');
            if (is_void(n.tag)) return;
            for (auto* c : n.children) serialise(*c, out, placeholders);
            out += "</";
            out += n.tag;
            out.push_back('>');
            return;
    }
}

// The body exists from construction as node 1, matching the page script's numbering.
Page::Page() {
    auto body = std::make_unique<DomNode>();
    body->id = 1;
    body->tag = "body";
    body_ = body.get();
    nodes_.emplace(1, std::move(body));
}

Page::~Page() = default;

DomNode* Page::node(std::uint32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second.get();
}

// The new node has no parent until an Insert op places it.
DomNode* Page::make(std::uint32_t id, DomNode::Type type) {
    auto n = std::make_unique<DomNode>();
    n->id = id;
    n->type = type;
    auto* raw = n.get();
    nodes_[id] = std::move(n);
    return raw;
}

// Unlinks n from its parent's children; a node without a parent is left alone.
void Page::detach(DomNode* n) {
    if (!n->parent) return;
    auto& siblings = n->parent->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), n));
    n->parent = nullptr;
}

// Drops n and all its descendants from the id map, which destroys them.
void Page::forget(DomNode* n) {
    for (auto* c : n->children) forget(c);
    nodes_.erase(n->id);
}

// Applies ops in order and counts the patch. An op naming an unknown node logs a warning and is
// skipped, and the rest of the patch still runs. Text values pass through sanitize_utf8.
void Page::apply(const Patch& patch) {
    ++patch_count_;
    auto bad = [](const PatchOp& op) {
        log_warning("memory page: patch names an unknown node " + base::format_uint(op.a));
    };
    for (const auto& op : patch.ops) {
        using C = PatchOp::Code;
        switch (op.code) {
            case C::CreateElement: {
                auto* n = make(op.a, DomNode::Type::Element);
                n->tag = op.s1;
                n->svg = op.b != 0;
                break;
            }
            case C::CreateText:
                make(op.a, DomNode::Type::Text)->text = sanitize_utf8(op.s1);
                break;
            case C::CreatePlaceholder:
                make(op.a, DomNode::Type::Comment);
                break;
            case C::SetAttr: {
                auto* n = node(op.a);
                if (!n) { bad(op); break; }
                // An existing attribute is overwritten in place, so attribute order stays the
                // order of first setting.
                auto it = std::find_if(n->attrs.begin(), n->attrs.end(), [&](const Attr& a) { return a.name == op.s1; });
                if (it != n->attrs.end()) it->value = sanitize_utf8(op.s2);
                else n->attrs.push_back(Attr{op.s1, sanitize_utf8(op.s2)});
                break;
            }
            case C::RemoveAttr: {
                auto* n = node(op.a);
                if (!n) { bad(op); break; }
                std::erase_if(n->attrs, [&](const Attr& a) { return a.name == op.s1; });
                break;
            }
            case C::SetValue:
                if (auto* n = node(op.a)) n->value = sanitize_utf8(op.s1);
                else bad(op);
                break;
            case C::SetChecked:
                if (auto* n = node(op.a)) n->checked = op.b != 0;
                else bad(op);
                break;
            case C::SetText:
                if (auto* n = node(op.a)) n->text = sanitize_utf8(op.s1);
                else bad(op);
                break;
            case C::Insert: {
                auto* parent = node(op.a);
                auto* child = node(op.b);
                if (!parent || !child) { bad(op); break; }
                // c = 0 appends at the end; a before equal to the child is a no-op, as in the page
                // script.
                DomNode* before = op.c ? node(op.c) : nullptr;
                if (before == child) break;
                // Detaching first lets Insert move a node already in the tree, and the search
                // below then sees the siblings without it.
                detach(child);
                auto& kids = parent->children;
                // A before that is not among the parent's children yields end(), so the child is
                // appended.
                auto pos = before ? std::find(kids.begin(), kids.end(), before) : kids.end();
                kids.insert(pos, child);
                child->parent = parent;
                break;
            }
            case C::Remove: {
                auto* n = node(op.a);
                if (!n) { bad(op); break; }
                detach(n);
                // Detaching before forgetting leaves the parent no pointer to the freed node.
                forget(n);
                break;
            }
            case C::Listen:
                if (auto* n = node(op.a)) {
                    // On a first Listen, operator[] creates the entry with flags 0.
                    std::uint8_t& flags = n->listeners[op.s1];
                    const bool had = flags & kReportPainted;
                    flags = static_cast<std::uint8_t>(op.b);
                    // As in the page: counted from when the element asks, forgotten when it stops asking.
                    if (had && !(flags & kReportPainted)) {
                        n->painted_at.reset();
                    } else if (!had && (flags & kReportPainted) && now_) {
                        // The element counts as painted at the loop time when it starts asking.
                        // With no clock set, painted_at stays empty and clicks report no paint
                        // time.
                        n->painted_at = now_();
                    }
                } else {
                    bad(op);
                }
                break;
            case C::Unlisten:
                if (auto* n = node(op.a)) {
                    const auto it = n->listeners.find(op.s1);
                    // Unlisten for an event never listened to does nothing.
                    if (it == n->listeners.end()) break;
                    if (it->second & kReportPainted) n->painted_at.reset();
                    n->listeners.erase(it);
                } else {
                    bad(op);
                }
                break;
        }
    }
}

// Scripts are recorded, never run; tests answer them through send and finish.
void Page::run_script(std::uint64_t channel, const std::string& source) {
    scripts_.push_back(Script{channel, source, false});
}

void Page::close_channel(std::uint64_t channel) {
    for (auto& s : scripts_)
        if (s.channel == channel) s.closed = true;
}

// Searches newest first, so the most recent script containing needle is returned.
const Page::Script* Page::find_script(std::string_view needle) const {
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it)
        if (it->source.find(needle) != std::string::npos) return &*it;
    return nullptr;
}

// Only the first recorded script on this channel is checked, and channel 0 never matches. A closed
// channel returns false without posting. Example: channel 7 with json 42 posts {"s":7,"v":42}.
bool Page::send(std::uint64_t channel, std::string json) {
    for (auto& s : scripts_) {
        if (s.channel == channel && channel != 0) {
            if (s.closed) return false;
            post("{\"s\":" + base::format_uint(channel) + ",\"v\":" + json + "}");
            return true;
        }
    }
    return false;
}

// Marks the channel closed before posting the end message, so a second finish returns false.
bool Page::finish(std::uint64_t channel) {
    for (auto& s : scripts_) {
        if (s.channel == channel && channel != 0) {
            if (s.closed) return false;
            s.closed = true;
            post("{\"s\":" + base::format_uint(channel) + ",\"e\":1}");
            return true;
        }
    }
    return false;
}

// Messages are dropped while no sink is set.
void Page::post(const std::string& message) {
    if (sink_) sink_(message);
}

// The body's own tag is left out; only its children are written.
std::string Page::html(bool placeholders) const {
    std::string out;
    for (auto* c : body_->children) serialise(*c, out, placeholders);
    return out;
}

std::string Page::outer_html(std::string_view selector, bool placeholders) const {
    auto* n = query(selector);
    if (!n) return {};
    std::string out;
    serialise(*n, out, placeholders);
    return out;
}

std::string Page::text(std::string_view selector) const {
    auto* n = query(selector);
    if (!n) return {};
    std::string out;
    text_content(*n, out);
    return out;
}

// An unparsable selector logs a warning and finds nothing, like a selector with no match; the body
// itself is never a candidate.
const DomNode* Page::query(std::string_view selector) const {
    auto steps = parse_selector(selector);
    if (!steps) {
        log_warning("memory page: selector not understood: " + std::string(selector));
        return nullptr;
    }
    std::vector<const DomNode*> out;
    collect(*body_, *steps, body_, out, true);
    return out.empty() ? nullptr : out.front();
}

std::vector<const DomNode*> Page::query_all(std::string_view selector) const {
    std::vector<const DomNode*> out;
    auto steps = parse_selector(selector);
    if (!steps) {
        log_warning("memory page: selector not understood: " + std::string(selector));
        return out;
    }
    collect(*body_, *steps, body_, out, false);
    return out;
}

std::optional<std::string> Page::attr(std::string_view selector, std::string_view name) const {
    auto* n = query(selector);
    if (!n) return std::nullopt;
    auto* v = n->attr(name);
    if (!v) return std::nullopt;
    return *v;
}

// nullopt only when nothing matches; a field with no value gives an empty string.
std::optional<std::string> Page::value(std::string_view selector) const {
    auto* n = query(selector);
    if (!n) return std::nullopt;
    return n->value;
}

// Nodes are owned as non-const objects in nodes_, so writing through the cast pointer is defined.
DomNode* Page::find_mut(std::string_view selector) const { return const_cast<DomNode*>(query(selector)); }

// Bubbles from target through its parents, posting one message per element with a listener for
// type. extra is appended raw, so it must start with a comma. Returns whether any visited listener
// had the prevent-default flag; stop-propagation ends the walk after that element's message.
bool Page::dispatch(DomNode* target, const std::string& type, const std::string& extra) {
    bool prevented = false;
    for (DomNode* n = target; n && n != body_->parent; n = n->parent) {
        auto it = n->listeners.find(type);
        if (it == n->listeners.end()) {
            // The body is the last element visited; a node not under the body stops at a null
            // parent.
            if (n == body_) break;
            continue;
        }
        std::uint8_t flags = it->second;
        if (flags & kPreventDefault) prevented = true;
        std::string painted;
        // Example: painted at 1000 ms and clicked at 1250 ms of loop time adds ,"p":250.
        if ((flags & kReportPainted) && type == "click" && n->painted_at && now_) {
            const std::chrono::duration<double, std::milli> shown = now_() - *n->painted_at;
            painted = ",\"p\":" + base::format_shortest(shown.count());
        }
        post("{\"n\":" + base::format_uint(n->id) + ",\"t\":" + js_string(type) + extra + painted + "}");
        if (flags & kStopPropagation) break;
        if (n == body_) break;
    }
    return prevented;
}

namespace {
// Returns the nearest form at or above n, including n itself.
DomNode* enclosing_form(DomNode* n) {
    for (; n; n = n->parent)
        if (n->type == DomNode::Type::Element && n->tag == "form") return n;
    return nullptr;
}
// Only these four form controls honour disabled; a disabled div still gets events.
bool disabled(const DomNode* n) {
    return n->type == DomNode::Type::Element && n->attr("disabled") != nullptr &&
           (n->tag == "button" || n->tag == "input" || n->tag == "select" || n->tag == "textarea");
}
}  // namespace

// Returns false only when nothing matches. If no listener prevents the click on a button whose
// type is absent or "submit", its enclosing form also gets submit.
bool Page::click(std::string_view selector, unsigned detail) {
    DomNode* t = find_mut(selector);
    if (!t) return false;
    if (disabled(t)) return true;  // the browser fires nothing at a disabled control
    bool prevented = dispatch(t, "click", ",\"d\":" + base::format_uint(detail));
    if (!prevented && t->tag == "button") {
        auto* type = t->attr("type");
        if (!type || *type == "submit") {
            if (DomNode* form = enclosing_form(t)) dispatch(form, "submit", "");
        }
    }
    return true;
}

bool Page::input(std::string_view selector, std::string value) {
    DomNode* t = find_mut(selector);
    if (!t) return false;
    if (disabled(t)) return true;
    // The value is written before dispatch, so the message carries it as the field now holds it.
    t->value = std::move(value);
    dispatch(t, "input", ",\"v\":" + js_string(t->value));
    return true;
}

bool Page::change(std::string_view selector, std::string value) {
    DomNode* t = find_mut(selector);
    if (!t) return false;
    if (disabled(t)) return true;
    auto* type = t->attr("type");
    // For checkboxes and radios, "true" or "on" checks the box, anything else unchecks it, and the
    // field's value stays. Other fields take value. The message always carries both v and c.
    if (type && (*type == "checkbox" || *type == "radio")) {
        t->checked = value == "true" || value == "on";
    } else {
        t->value = std::move(value);
    }
    dispatch(t, "change", ",\"v\":" + js_string(t->value) + ",\"c\":" + (t->checked ? "true" : "false"));
    return true;
}

bool Page::keydown(std::string_view selector, std::string key) {
    DomNode* t = find_mut(selector);
    if (!t) return false;
    if (disabled(t)) return true;  // a disabled control cannot have the focus
    bool prevented = dispatch(t, "keydown", ",\"k\":" + js_string(key));
    // Enter in an input submits the enclosing form unless a keydown listener prevented it; other
    // tags do not submit.
    if (!prevented && key == "Enter" && t->tag == "input") {
        if (DomNode* form = enclosing_form(t)) dispatch(form, "submit", "");
    }
    return true;
}

// Dispatches submit straight at the matched node, whatever its tag, and does not check disabled.
bool Page::submit(std::string_view selector) {
    DomNode* t = find_mut(selector);
    if (!t) return false;
    dispatch(t, "submit", "");
    return true;
}

}  // namespace webui::memory
