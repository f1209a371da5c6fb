// Mounting, rendering and the diff: turns each render's node tree into patch operations against the mounted tree.

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_map>

#include "webui/detail/runtime_state.hpp"
#include "webui/log.hpp"

namespace webui::detail {

// ---- tree helpers ----

std::uint32_t RuntimeImpl::dom_parent(const Mounted* m) {
    // Fragments and components own no DOM node, so the walk skips them. The first Element ancestor
    // is where m's DOM nodes live; with no such ancestor, or a null m, they live in the body.
    for (const Mounted* p = m ? m->parent : nullptr; p; p = p->parent)
        if (p->kind == Node::Kind::Element) return p->id;
    return kBodyId;
}

// Returns 0 when m renders no DOM node right now, for example an empty fragment or a component
// without output. An Empty node renders a placeholder, so it has an id.
std::uint32_t RuntimeImpl::first_dom(const Mounted& m) {
    switch (m.kind) {
        case Node::Kind::Element:
        case Node::Kind::Text:
        case Node::Kind::Empty:
            return m.id;
        case Node::Kind::Fragment:
            // Children that render nothing are skipped, so an empty fragment in front does not
            // hide the node after it.
            for (auto& c : m.children)
                if (auto id = first_dom(*c)) return id;
            return 0;
        case Node::Kind::Component:
            return m.inst && m.inst->out ? first_dom(*m.inst->out) : 0;
    }
    return 0;
}

// Collects, in order, the DOM nodes that sit directly in the DOM parent for m. Fragments and
// component outputs are flattened, while an element's own children travel with it. Moving or
// removing m means acting on exactly these nodes.
void RuntimeImpl::top_nodes(const Mounted& m, std::vector<std::uint32_t>& out) {
    switch (m.kind) {
        case Node::Kind::Element:
        case Node::Kind::Text:
        case Node::Kind::Empty:
            out.push_back(m.id);
            return;
        case Node::Kind::Fragment:
            for (auto& c : m.children) top_nodes(*c, out);
            return;
        case Node::Kind::Component:
            if (m.inst && m.inst->out) top_nodes(*m.inst->out, out);
            return;
    }
}

// The DOM node that follows everything `m` renders, or 0 when it ends its DOM parent.
std::uint32_t RuntimeImpl::anchor_after(const Mounted* m) {
    // Climbs level by level, looking for a later sibling that renders a DOM node. Example: a div
    // holds fragment F with children [A, empty fragment E, B]. anchor_after(A) skips E, whose
    // first_dom is 0, and returns B's id.
    while (m && m->parent) {
        const Mounted* p = m->parent;
        // A component's output is held by its instance, not among its children, so there are no
        // siblings to search here; the walk climbs past it.
        if (p->kind == Node::Kind::Component) {
            m = p;
            continue;
        }
        auto it = std::find_if(p->children.begin(), p->children.end(),
                               [&](const std::unique_ptr<Mounted>& c) { return c.get() == m; });
        if (it != p->children.end()) {
            for (++it; it != p->children.end(); ++it)
                if (auto id = first_dom(**it)) return id;
        }
        // An element parent with no later DOM sibling means m ends that element's children, and 0
        // means append.
        if (p->kind == Node::Kind::Element) return 0;
        m = p;
    }
    return 0;
}

// Elements match by tag and components by their call's type(). Text, Empty and Fragment nodes of
// the same kind always match, so update can reuse them.
bool RuntimeImpl::same_type(const Mounted& m, const Node& n) {
    if (m.kind != n.kind()) return false;
    if (m.kind == Node::Kind::Element) return m.str == n.tag();
    if (m.kind == Node::Kind::Component) return m.inst->call->type() == n.call()->type();
    return true;
}

// ---- patch emission ----

void RuntimeImpl::op(PatchOp::Code code, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::string s1,
                     std::string s2) {
    // Ops only collect in the patch buffer; the page sees none of them until flush.
    patch.ops.push_back(PatchOp{code, a, b, c, std::move(s1), std::move(s2)});
}

// Form fields get value and checked as properties, not attributes. Checked is off only for the
// exact string "false", so checked="" becomes 1.
void RuntimeImpl::set_attr(Mounted& m, const Attr& a, bool field) {
    if (field && a.name == "value") {
        op(PatchOp::Code::SetValue, m.id, 0, 0, a.value);
    } else if (field && a.name == "checked") {
        op(PatchOp::Code::SetChecked, m.id, a.value == "false" ? 0 : 1);
    } else {
        op(PatchOp::Code::SetAttr, m.id, 0, 0, a.name, a.value);
    }
}

// receive finds event targets through this map. An element that lost all its listeners is dropped
// from it. The raw pointer stays valid while the Mounted lives, and destroy erases the entry.
void RuntimeImpl::listen(Mounted& m) {
    if (m.listeners.empty()) {
        listening.erase(m.id);
    } else {
        listening[m.id] = &m;
    }
}

// An element is SVG when it is an `svg` or stands inside one (but not inside a `foreignObject`, whose content is
// HTML again). The page must create such elements in the SVG namespace: an HTML element named "path" is never drawn.
bool RuntimeImpl::svg_namespace(const std::string& tag, const Mounted* parent) {
    // The first element ancestor decides: its own svg flag, unless it is a foreignObject. That
    // flag was set by this same rule, so the namespace carries down the tree.
    if (tag == "svg") return true;
    for (const Mounted* p = parent; p; p = p->parent)
        if (p->kind == Node::Kind::Element) return p->svg && p->str != "foreignObject";
    return false;
}

// ---- mounting ----

std::unique_ptr<Mounted> RuntimeImpl::mount(const Node& n, Mounted* parent, Instance* owner,
                                            std::uint32_t dom_parent_id, std::uint32_t before) {
    // Builds the mounted subtree for n and emits its create ops. Its DOM nodes are inserted into
    // dom_parent_id just before `before`, where 0 appends, and the caller takes ownership.
    auto m = std::make_unique<Mounted>();
    m->kind = n.kind();
    m->parent = parent;
    if (auto k = n.key()) {
        m->has_key = true;
        m->key = *k;
    }
    switch (n.kind()) {
        case Node::Kind::Empty:
            m->id = next_dom_id++;
            // A placeholder gives an empty slot a DOM position, so anchors can find it and a later
            // render can insert in its place.
            op(PatchOp::Code::CreatePlaceholder, m->id);
            op(PatchOp::Code::Insert, dom_parent_id, m->id, before);
            break;
        case Node::Kind::Text:
            m->id = next_dom_id++;
            m->str = n.text();
            op(PatchOp::Code::CreateText, m->id, 0, 0, m->str);
            op(PatchOp::Code::Insert, dom_parent_id, m->id, before);
            break;
        case Node::Kind::Element: {
            m->id = next_dom_id++;
            m->str = n.tag();
            m->attrs = n.attrs();
            m->listeners = n.listeners();
            m->svg = svg_namespace(m->str, parent);
            // An operand of 1 asks the page to create the element in the SVG namespace.
            op(PatchOp::Code::CreateElement, m->id, m->svg ? 1 : 0, 0, m->str);
            bool field = is_field(m->str);
            for (auto& a : m->attrs)
                if (!(field && (a.name == "value" || a.name == "checked"))) set_attr(*m, a, field);
            for (auto& l : m->listeners) op(PatchOp::Code::Listen, m->id, l.flags, 0, l.type);
            listen(*m);
            m->children.reserve(n.children().size());
            // Children are appended in order into this element, which is not yet in the page.
            for (auto& c : n.children()) m->children.push_back(mount(c, m.get(), owner, m->id, 0));
            // A field's value goes in after its options exist.
            if (field)
                for (auto& a : m->attrs)
                    if (a.name == "value" || a.name == "checked") set_attr(*m, a, field);
            // The element is inserted only after its whole subtree is built, with one insertion
            // into the page.
            op(PatchOp::Code::Insert, dom_parent_id, m->id, before);
            break;
        }
        case Node::Kind::Fragment:
            m->children.reserve(n.children().size());
            // A fragment has no node of its own, so each child goes into the enclosing parent just
            // before the same `before`. This keeps the children in order.
            for (auto& c : n.children()) m->children.push_back(mount(c, m.get(), owner, dom_parent_id, before));
            break;
        case Node::Kind::Component: {
            // The reader id tracks the signals read while this instance renders and finds the
            // instance when it is marked. The depth orders re-renders in a pass. The slot leads
            // back to the Mounted node for dom_parent and anchor_after.
            auto inst = std::make_unique<Instance>();
            inst->rid = next_reader_id();
            inst->parent = owner;
            inst->depth = owner ? owner->depth + 1 : 0;
            inst->slot = m.get();
            inst->call = NodeAccess::call(n);
            inst->scope = std::make_shared<ScopeState>();
            inst->scope->rt = this;
            instances[inst->rid] = inst.get();
            reader_owner[inst->rid] = this;
            m->inst = std::move(inst);
            Node out = render(*m->inst);
            // The output is mounted with this instance as owner, so components nested in it get
            // depth + 1.
            m->inst->out = mount(out, m.get(), m->inst.get(), dom_parent_id, before);
            break;
        }
    }
    return m;
}

// Signal reads and hooks during the render are recorded against this instance, and hooks are
// matched by call order from index 0. dirty is cleared first, so a write made during the render
// marks it again. The saved values are restored because renders nest, and both catch clauses let
// the restore run.
Node RuntimeImpl::render(Instance& inst) {
    auto saved_inst = current_instance;
    auto saved_reader = current_reader;
    current_instance = &inst;
    current_reader = inst.rid;
    inst.hook_index = 0;
    inst.dirty = false;
    Node out;
    try {
        out = inst.call->render();
    } catch (const std::exception& e) {
        log_warning(std::string("render failed: ") + e.what());
    } catch (...) {
        log_warning("render failed");
    }
    current_instance = saved_inst;
    current_reader = saved_reader;
    return out;
}

void RuntimeImpl::rerender(Instance& inst, std::uint32_t dom_parent_id, std::uint32_t anchor) {
    Node out = render(inst);
    // inst.slot becomes the parent of any nodes mounted during the reconcile.
    reconcile_one(inst.out, out, inst.slot, &inst, dom_parent_id, anchor);
}

void RuntimeImpl::reconcile_one(std::unique_ptr<Mounted>& old, const Node& n, Mounted* parent, Instance* owner,
                                std::uint32_t dom_parent_id, std::uint32_t anchor) {
    // A node is reused only when both type and key match. Otherwise the replacement is inserted
    // before the old node's first DOM node, or before the anchor if the old one renders nothing.
    // The old node is removed after the insert, so `before` still exists when the insert is
    // applied.
    if (old && same_type(*old, n) && keys_match(*old, n)) {
        update(*old, n, owner, dom_parent_id, anchor);
        return;
    }
    std::uint32_t before = old ? first_dom(*old) : 0;
    if (!before) before = anchor;
    auto fresh = mount(n, parent, owner, dom_parent_id, before);
    if (old) remove(std::move(old));
    old = std::move(fresh);
}

// A keyed node matches only the same key, and an unkeyed node matches only an unkeyed one.
bool RuntimeImpl::keys_match(const Mounted& m, const Node& n) {
    auto k = n.key();
    if (!k) return !m.has_key;
    return m.has_key && m.key == *k;
}

void RuntimeImpl::update(Mounted& m, const Node& n, Instance* owner, std::uint32_t dom_parent_id,
                         std::uint32_t anchor) {
    switch (m.kind) {
        case Node::Kind::Empty:
            return;
        case Node::Kind::Text:
            if (m.str != n.text()) {
                m.str = n.text();
                op(PatchOp::Code::SetText, m.id, 0, 0, m.str);
            }
            return;
        case Node::Kind::Element:
            update_attrs(m, n.attrs());
            update_listeners(m, n.listeners());
            // An element's children live inside it, so they reconcile with it as DOM parent and
            // append (anchor 0).
            reconcile_children(m, n.children(), owner, m.id, 0);
            return;
        case Node::Kind::Fragment:
            reconcile_children(m, n.children(), owner, dom_parent_id, anchor);
            return;
        case Node::Kind::Component: {
            Instance& inst = *m.inst;
            // A clean instance with equal props keeps its whole output. A dirty descendant is
            // re-rendered by pass on its own.
            if (!inst.dirty && inst.call->same_props(*n.call())) return;
            inst.call = NodeAccess::call(n);
            rerender(inst, dom_parent_id, anchor);
            return;
        }
    }
}

// A merge walk that relies on both lists being sorted by name. Example: was [a=1, c=3] and now
// [b=2, c=4]. a < b removes a, b < c sets b, and c = c with a new value sets c to 4.
void RuntimeImpl::update_attrs(Mounted& m, const std::vector<Attr>& now) {
    if (m.attrs == now) return;
    bool field = is_field(m.str);
    auto& was = m.attrs;
    std::size_t i = 0, j = 0;
    while (i < was.size() || j < now.size()) {
        if (j == now.size() || (i < was.size() && was[i].name < now[j].name)) {
            // Removed. A field's value or checked state left unnamed is left as the user made it.
            if (!(field && (was[i].name == "value" || was[i].name == "checked")))
                op(PatchOp::Code::RemoveAttr, m.id, 0, 0, was[i].name);
            ++i;
        } else if (i == was.size() || now[j].name < was[i].name) {
            set_attr(m, now[j], field);
            ++j;
        } else {
            if (was[i].value != now[j].value) set_attr(m, now[j], field);
            ++i;
            ++j;
        }
    }
    m.attrs = now;
}

// Listeners are compared by type and flags only. A changed handler needs no op, because receive
// reads the handler from m.listeners, which is replaced below.
void RuntimeImpl::update_listeners(Mounted& m, const std::vector<Listener>& now) {
    for (auto& l : m.listeners) {
        bool kept = std::any_of(now.begin(), now.end(), [&](const Listener& x) { return x.type == l.type; });
        if (!kept) op(PatchOp::Code::Unlisten, m.id, 0, 0, l.type);
    }
    for (auto& l : now) {
        auto it = std::find_if(m.listeners.begin(), m.listeners.end(),
                               [&](const Listener& x) { return x.type == l.type; });
        if (it == m.listeners.end() || it->flags != l.flags) op(PatchOp::Code::Listen, m.id, l.flags, 0, l.type);
    }
    m.listeners = now;
    listen(m);
}

// The fast path updates in place, back to front. Each child's anchor is the first DOM node of the
// child after it, and the last child gets the given anchor.
void RuntimeImpl::reconcile_children(Mounted& parent, const std::vector<Node>& now, Instance* owner,
                                     std::uint32_t dom_parent_id, std::uint32_t anchor) {
    auto& old = parent.children;
    const std::size_t n_old = old.size(), n_new = now.size();

    // Fast path: the same children in the same places (the common case of a re-render).
    if (n_old == n_new) {
        bool aligned = true;
        for (std::size_t i = 0; i < n_new && aligned; ++i)
            aligned = keys_match(*old[i], now[i]) && same_type(*old[i], now[i]);
        if (aligned) {
            std::uint32_t a = anchor;
            for (std::size_t i = n_new; i-- > 0;) {
                update(*old[i], now[i], owner, dom_parent_id, a);
                if (auto f = first_dom(*old[i])) a = f;
            }
            return;
        }
    }

    // Match new children to old ones: by key, else by position among the unkeyed.
    std::unordered_map<std::string_view, std::size_t> by_key;
    std::vector<std::size_t> unkeyed;
    for (std::size_t j = 0; j < n_old; ++j) {
        if (old[j]->has_key) by_key.emplace(old[j]->key, j);
        else unkeyed.push_back(j);
    }
    // src[i] is the old index reused for new child i, and -1 means mount it fresh. Example: old
    // [k1, k2, u] and new [u', k2, k3] give src = [2, 1, -1], so k1 is removed.
    std::vector<long> src(n_new, -1);
    std::vector<char> used(n_old, 0);
    std::size_t next_unkeyed = 0;
    for (std::size_t i = 0; i < n_new; ++i) {
        long j = -1;
        if (auto k = now[i].key()) {
            if (auto it = by_key.find(*k); it != by_key.end()) j = static_cast<long>(it->second);
        } else if (next_unkeyed < unkeyed.size()) {
            j = static_cast<long>(unkeyed[next_unkeyed++]);
        }
        // An old child is reused at most once and only if it has the same type. Otherwise the new
        // child is mounted and the old one is removed below.
        if (j >= 0 && !used[j] && same_type(*old[j], now[i])) {
            src[i] = j;
            used[j] = 1;
        }
    }
    // Unmatched old children are removed before anything moves.
    for (std::size_t j = 0; j < n_old; ++j)
        if (!used[j]) remove(std::move(old[j]));

    // Children whose old positions form the longest increasing run stay; the others move.
    std::vector<char> stays(n_new, 0);
    {
        // tails[k] is the new index that ends the increasing run of length k+1 with the smallest
        // end, and prev links each run back. Example: src = [2, 0, 1] gives tails [0], then [1],
        // then [1, 2] with prev[2] = 1, so children 1 and 2 stay and child 0 moves.
        std::vector<std::size_t> tails;  // indices into new order
        std::vector<long> prev(n_new, -1);
        for (std::size_t i = 0; i < n_new; ++i) {
            if (src[i] < 0) continue;
            auto pos = std::lower_bound(tails.begin(), tails.end(), src[i],
                                        [&](std::size_t t, long v) { return src[t] < v; });
            if (pos != tails.begin()) prev[i] = static_cast<long>(*(pos - 1));
            if (pos == tails.end()) tails.push_back(i);
            else *pos = i;
        }
        if (!tails.empty())
            for (long i = static_cast<long>(tails.back()); i >= 0; i = prev[i]) stays[i] = 1;
    }

    std::vector<std::unique_ptr<Mounted>> next(n_new);
    std::uint32_t a = anchor;
    std::vector<std::uint32_t> tops;
    // Children are placed back to front, so a is always the first DOM node of the next placed
    // child. A moved child's top nodes, inserted before a in order, land in the right place;
    // children that stay already sit in order.
    for (std::size_t i = n_new; i-- > 0;) {
        std::unique_ptr<Mounted> child;
        if (src[i] >= 0) {
            child = std::move(old[src[i]]);
            update(*child, now[i], owner, dom_parent_id, a);
            if (!stays[i]) {
                tops.clear();
                top_nodes(*child, tops);
                for (auto id : tops) op(PatchOp::Code::Insert, dom_parent_id, id, a);
            }
        } else {
            child = mount(now[i], &parent, owner, dom_parent_id, a);
        }
        // A child that renders nothing leaves the anchor unchanged.
        if (auto f = first_dom(*child)) a = f;
        next[i] = std::move(child);
    }
    old = std::move(next);
}

// ---- unmounting ----

void RuntimeImpl::remove(std::unique_ptr<Mounted> m) {
    std::vector<std::uint32_t> tops;
    top_nodes(*m, tops);
    for (auto id : tops) op(PatchOp::Code::Remove, id);
    destroy(*m);
}

// Emits no ops. A component node has no children of its own, so its output is reached through
// teardown.
void RuntimeImpl::destroy(Mounted& m) {
    if (m.kind == Node::Kind::Element && !m.listeners.empty()) listening.erase(m.id);
    for (auto& c : m.children) destroy(*c);
    if (m.inst) teardown(*m.inst);
}

// The output goes first, then the scope is closed. Removing the effect and instance reader ids
// makes later marks on them do nothing and lets pass skip them. Each drop hook is isolated, so one
// failure does not stop the rest.
void RuntimeImpl::teardown(Instance& inst) {
    if (inst.out) destroy(*inst.out);
    inst.scope->close();
    for (auto rid : inst.effects) {
        effects.erase(rid);
        reader_owner.erase(rid);
    }
    instances.erase(inst.rid);
    reader_owner.erase(inst.rid);
    for (auto& fn : inst.drops) {
        try {
            fn();
        } catch (const std::exception& e) {
            log_warning(std::string("drop hook failed: ") + e.what());
        } catch (...) {
            log_warning("drop hook failed");
        }
    }
    inst.drops.clear();
}

}  // namespace webui::detail
