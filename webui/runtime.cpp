#include "webui/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "webui/hooks.hpp"
#include "webui/log.hpp"
#include "webui/signal.hpp"
#include "webui/url_opener.hpp"

namespace webui {

// Gives the runtime the shared pointer behind a component node.
struct NodeAccess {
    static const std::shared_ptr<const detail::ComponentCall>& call(const Node& n) { return n.call_; }
};

namespace detail {

namespace {
constexpr std::uint32_t kBodyId = 1;
thread_local Runtime* current_runtime = nullptr;
thread_local std::uint64_t current_reader = 0;
// Reader ids are unique across runtimes, so a signal read by one runtime's component never marks another's.
std::uint64_t next_reader_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool is_field(const std::string& tag) { return tag == "input" || tag == "textarea" || tag == "select"; }

std::string type_name(const std::type_info& t) { return t.name(); }
}  // namespace

struct Instance;
thread_local Instance* current_instance = nullptr;
struct RuntimeImpl;
// Which runtime each reader (component or effect) belongs to, so a signal written anywhere on the thread reaches the
// right runtime even when several live on it.
thread_local std::unordered_map<std::uint64_t, RuntimeImpl*> reader_owner;


// One node of the mounted tree: what the page holds, with the DOM ids the patches use.
struct Mounted {
    Node::Kind kind = Node::Kind::Empty;
    std::uint32_t id = 0;  // Element, Text and Empty (a comment) own one DOM node
    bool has_key = false;
    std::string key;
    std::string str;  // tag or text
    bool svg = false;  // Element: created in the SVG namespace
    std::vector<Attr> attrs;
    std::vector<Listener> listeners;
    std::vector<std::unique_ptr<Mounted>> children;
    std::unique_ptr<Instance> inst;  // Component
    Mounted* parent = nullptr;
};

struct ChannelState {
    RuntimeImpl* rt = nullptr;
    std::uint64_t id = 0;
    std::deque<ScriptValue> queue;
    bool ended = false;
    std::coroutine_handle<> waiter;
    std::shared_ptr<bool> waiter_alive;

    void wake();
    void deliver(ScriptValue v) {
        if (ended) return;
        queue.push_back(std::move(v));
        wake();
    }
    void end() {
        if (ended) return;
        ended = true;
        wake();
    }
};

struct ScopeState final : TaskOwner {
    RuntimeImpl* rt = nullptr;
    bool alive = true;
    std::uint64_t next_token = 1;
    std::map<std::uint64_t, std::coroutine_handle<>> tasks;
    std::vector<std::weak_ptr<ChannelState>> channels;

    void task_finished(std::uint64_t token) override {
        auto it = tasks.find(token);
        if (it == tasks.end()) return;
        auto h = it->second;
        tasks.erase(it);
        h.destroy();
    }
    void close();
};

struct Effect {
    std::uint64_t rid = 0;
    std::function<void()> fn;
};

struct Instance {
    std::uint64_t rid = 0;
    int depth = 0;
    Instance* parent = nullptr;
    Mounted* slot = nullptr;  // the Component node this instance renders for
    std::shared_ptr<const ComponentCall> call;
    std::unique_ptr<Mounted> out;
    std::vector<std::unique_ptr<HookSlotBase>> hooks;
    std::size_t hook_index = 0;
    std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> contexts;
    std::vector<std::function<void()>> drops;
    std::vector<std::uint64_t> effects;
    std::shared_ptr<ScopeState> scope;
    bool dirty = false;
};

// Makes a runtime the calling thread's current one for the length of a call into it (several runtimes may live on
// one thread: the window's and a test's in-memory one).
struct CurrentGuard {
    Runtime* saved_rt;
    Loop* saved_loop;
    CurrentGuard(Runtime* rt, Loop* loop) : saved_rt(current_runtime), saved_loop(Loop::current()) {
        current_runtime = rt;
        Loop::set_current(loop);
    }
    ~CurrentGuard() {
        current_runtime = saved_rt;
        Loop::set_current(saved_loop);
    }
};

struct RuntimeImpl {
    Runtime* self = nullptr;
    Runtime* previous_runtime = nullptr;
    Loop* previous_loop = nullptr;
    Loop& loop;
    PageBridge& page;
    Platform platform;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::unique_ptr<Mounted> root;
    std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> root_contexts;
    std::uint32_t next_dom_id = 2;
    std::uint64_t next_channel = 1;
    std::unordered_map<std::uint64_t, Instance*> instances;
    std::unordered_map<std::uint64_t, std::unique_ptr<Effect>> effects;
    std::unordered_map<std::uint32_t, Mounted*> listening;  // DOM id -> element with listeners
    std::unordered_map<std::uint64_t, std::weak_ptr<ChannelState>> channels;

    std::vector<std::uint64_t> dirty;
    std::vector<std::uint64_t> pending_effects;
    bool scheduled = false;
    bool in_pass = false;
    Patch patch;
    std::vector<std::pair<std::uint64_t, std::string>> pending_scripts;

    RuntimeImpl(Loop& l, PageBridge& p, Platform pf) : loop(l), page(p), platform(std::move(pf)) {}

    // ---- scheduling ----
    void schedule() {
        if (scheduled || in_pass) return;
        scheduled = true;
        std::weak_ptr<bool> token = alive;
        loop.post([this, token] {
            if (token.expired()) return;
            pass();
        });
    }

    void mark(std::uint64_t rid) {
        if (auto it = instances.find(rid); it != instances.end()) {
            if (!it->second->dirty) {
                it->second->dirty = true;
                dirty.push_back(rid);
            }
            schedule();
            return;
        }
        if (effects.count(rid)) {
            pending_effects.push_back(rid);
            schedule();
        }
    }

    void pass() {
        CurrentGuard guard(self, &loop);
        scheduled = false;
        in_pass = true;
        int rounds = 0;
        while (!dirty.empty()) {
            if (++rounds > 100) {
                log_warning("render loop: components keep invalidating each other; stopped after 100 rounds");
                for (auto rid : dirty)
                    if (auto it = instances.find(rid); it != instances.end()) it->second->dirty = false;
                dirty.clear();
                break;
            }
            std::vector<std::pair<int, std::uint64_t>> batch;  // (depth, rid): shallow components first
            for (auto rid : dirty)
                if (auto it = instances.find(rid); it != instances.end()) batch.emplace_back(it->second->depth, rid);
            dirty.clear();
            std::stable_sort(batch.begin(), batch.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [depth, rid] : batch) {
                // A shallower re-render may have unmounted or already re-rendered this one.
                auto it = instances.find(rid);
                if (it == instances.end() || !it->second->dirty) continue;
                Instance& inst = *it->second;
                rerender(inst, dom_parent(inst.slot), anchor_after(inst.slot));
            }
        }
        flush();
        in_pass = false;
        run_effects();
        if (!dirty.empty()) schedule();
    }

    void flush() {
        if (!patch.empty()) {
            Patch out;
            std::swap(out, patch);
            page.apply(out);
        }
        auto scripts = std::move(pending_scripts);
        pending_scripts.clear();
        for (auto& [channel, source] : scripts) page.run_script(channel, source);
    }

    void run_effects() {
        // Effects may invalidate components or other effects; those run in a later pass.
        auto todo = std::move(pending_effects);
        pending_effects.clear();
        std::sort(todo.begin(), todo.end());
        todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
        for (auto rid : todo) {
            auto it = effects.find(rid);
            if (it == effects.end()) continue;
            auto fn = it->second->fn;
            auto saved = current_reader;
            current_reader = rid;
            try {
                fn();
            } catch (const std::exception& e) {
                log_warning(std::string("effect failed: ") + e.what());
            } catch (...) {
                log_warning("effect failed");
            }
            current_reader = saved;
        }
        if (!pending_effects.empty()) schedule();
    }

    void run_script(std::uint64_t channel, std::string source) {
        if (in_pass) {
            pending_scripts.emplace_back(channel, std::move(source));
        } else {
            page.run_script(channel, source);
        }
    }

    // ---- tree helpers ----
    static std::uint32_t dom_parent(const Mounted* m) {
        for (const Mounted* p = m ? m->parent : nullptr; p; p = p->parent)
            if (p->kind == Node::Kind::Element) return p->id;
        return kBodyId;
    }

    static std::uint32_t first_dom(const Mounted& m) {
        switch (m.kind) {
            case Node::Kind::Element:
            case Node::Kind::Text:
            case Node::Kind::Empty:
                return m.id;
            case Node::Kind::Fragment:
                for (auto& c : m.children)
                    if (auto id = first_dom(*c)) return id;
                return 0;
            case Node::Kind::Component:
                return m.inst && m.inst->out ? first_dom(*m.inst->out) : 0;
        }
        return 0;
    }

    static void top_nodes(const Mounted& m, std::vector<std::uint32_t>& out) {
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
    static std::uint32_t anchor_after(const Mounted* m) {
        while (m && m->parent) {
            const Mounted* p = m->parent;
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
            if (p->kind == Node::Kind::Element) return 0;
            m = p;
        }
        return 0;
    }

    static bool same_type(const Mounted& m, const Node& n) {
        if (m.kind != n.kind()) return false;
        if (m.kind == Node::Kind::Element) return m.str == n.tag();
        if (m.kind == Node::Kind::Component) return m.inst->call->type() == n.call()->type();
        return true;
    }

    // ---- patch emission ----
    void op(PatchOp::Code code, std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0, std::string s1 = {},
            std::string s2 = {}) {
        patch.ops.push_back(PatchOp{code, a, b, c, std::move(s1), std::move(s2)});
    }

    void set_attr(Mounted& m, const Attr& a, bool field) {
        if (field && a.name == "value") {
            op(PatchOp::Code::SetValue, m.id, 0, 0, a.value);
        } else if (field && a.name == "checked") {
            op(PatchOp::Code::SetChecked, m.id, a.value == "false" ? 0 : 1);
        } else {
            op(PatchOp::Code::SetAttr, m.id, 0, 0, a.name, a.value);
        }
    }

    void listen(Mounted& m) {
        if (m.listeners.empty()) {
            listening.erase(m.id);
        } else {
            listening[m.id] = &m;
        }
    }

    // An element is SVG when it is an `svg` or stands inside one (but not inside a `foreignObject`, whose
    // content is HTML again). The page must create such elements in the SVG namespace: an HTML element named
    // "path" is never drawn.
    static bool svg_namespace(const std::string& tag, const Mounted* parent) {
        if (tag == "svg") return true;
        for (const Mounted* p = parent; p; p = p->parent)
            if (p->kind == Node::Kind::Element) return p->svg && p->str != "foreignObject";
        return false;
    }

    // ---- mounting ----
    std::unique_ptr<Mounted> mount(const Node& n, Mounted* parent, Instance* owner, std::uint32_t dom_parent_id,
                                   std::uint32_t before) {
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
                op(PatchOp::Code::CreateElement, m->id, m->svg ? 1 : 0, 0, m->str);
                bool field = is_field(m->str);
                for (auto& a : m->attrs)
                    if (!(field && (a.name == "value" || a.name == "checked"))) set_attr(*m, a, field);
                for (auto& l : m->listeners) op(PatchOp::Code::Listen, m->id, l.flags, 0, l.type);
                listen(*m);
                m->children.reserve(n.children().size());
                for (auto& c : n.children()) m->children.push_back(mount(c, m.get(), owner, m->id, 0));
                // A field's value goes in after its options exist.
                if (field)
                    for (auto& a : m->attrs)
                        if (a.name == "value" || a.name == "checked") set_attr(*m, a, field);
                op(PatchOp::Code::Insert, dom_parent_id, m->id, before);
                break;
            }
            case Node::Kind::Fragment:
                m->children.reserve(n.children().size());
                for (auto& c : n.children()) m->children.push_back(mount(c, m.get(), owner, dom_parent_id, before));
                break;
            case Node::Kind::Component: {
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
                m->inst->out = mount(out, m.get(), m->inst.get(), dom_parent_id, before);
                break;
            }
        }
        return m;
    }

    Node render(Instance& inst) {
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

    void rerender(Instance& inst, std::uint32_t dom_parent_id, std::uint32_t anchor) {
        Node out = render(inst);
        reconcile_one(inst.out, out, inst.slot, &inst, dom_parent_id, anchor);
    }

    void reconcile_one(std::unique_ptr<Mounted>& old, const Node& n, Mounted* parent, Instance* owner,
                       std::uint32_t dom_parent_id, std::uint32_t anchor) {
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

    static bool keys_match(const Mounted& m, const Node& n) {
        auto k = n.key();
        if (!k) return !m.has_key;
        return m.has_key && m.key == *k;
    }

    void update(Mounted& m, const Node& n, Instance* owner, std::uint32_t dom_parent_id, std::uint32_t anchor) {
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
                reconcile_children(m, n.children(), owner, m.id, 0);
                return;
            case Node::Kind::Fragment:
                reconcile_children(m, n.children(), owner, dom_parent_id, anchor);
                return;
            case Node::Kind::Component: {
                Instance& inst = *m.inst;
                if (!inst.dirty && inst.call->same_props(*n.call())) return;
                inst.call = NodeAccess::call(n);
                rerender(inst, dom_parent_id, anchor);
                return;
            }
        }
    }

    void update_attrs(Mounted& m, const std::vector<Attr>& now) {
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

    void update_listeners(Mounted& m, const std::vector<Listener>& now) {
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

    void reconcile_children(Mounted& parent, const std::vector<Node>& now, Instance* owner,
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
            if (j >= 0 && !used[j] && same_type(*old[j], now[i])) {
                src[i] = j;
                used[j] = 1;
            }
        }
        for (std::size_t j = 0; j < n_old; ++j)
            if (!used[j]) remove(std::move(old[j]));

        // Children whose old positions form the longest increasing run stay; the others move.
        std::vector<char> stays(n_new, 0);
        {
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
            if (auto f = first_dom(*child)) a = f;
            next[i] = std::move(child);
        }
        old = std::move(next);
    }

    // ---- unmounting ----
    void remove(std::unique_ptr<Mounted> m) {
        std::vector<std::uint32_t> tops;
        top_nodes(*m, tops);
        for (auto id : tops) op(PatchOp::Code::Remove, id);
        destroy(*m);
    }

    void destroy(Mounted& m) {
        if (m.kind == Node::Kind::Element && !m.listeners.empty()) listening.erase(m.id);
        for (auto& c : m.children) destroy(*c);
        if (m.inst) teardown(*m.inst);
    }

    void teardown(Instance& inst) {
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

    // ---- page messages ----
    void receive(std::string_view message) {
        CurrentGuard guard(self, &loop);
        auto msg = nlohmann::json::parse(message, nullptr, false);
        if (!msg.is_object()) {
            log_warning("page message is not a JSON object");
            return;
        }
        if (auto s = msg.find("s"); s != msg.end() && s->is_number_unsigned()) {
            auto cid = s->get<std::uint64_t>();
            auto it = channels.find(cid);
            if (it == channels.end()) return;
            auto st = it->second.lock();
            if (!st) {
                channels.erase(it);
                return;
            }
            if (msg.contains("e")) {
                st->end();
                channels.erase(cid);
                return;
            }
            auto v = msg.find("v");
            st->deliver(ScriptValue(v == msg.end() ? std::string("null") : v->dump()));
            return;
        }
        auto n = msg.find("n");
        auto t = msg.find("t");
        if (n == msg.end() || !n->is_number_unsigned() || t == msg.end() || !t->is_string()) return;
        auto it = listening.find(n->get<std::uint32_t>());
        if (it == listening.end()) return;  // the node is gone: the event came too late
        Event ev;
        ev.type = t->get<std::string>();
        if (auto v = msg.find("v"); v != msg.end() && v->is_string()) ev.value = v->get<std::string>();
        if (auto c = msg.find("c"); c != msg.end() && c->is_boolean()) ev.checked = c->get<bool>();
        if (auto k = msg.find("k"); k != msg.end() && k->is_string()) ev.key = k->get<std::string>();
        Callback<const Event&> handler;
        for (auto& l : it->second->listeners)
            if (l.type == ev.type) handler = l.handler;
        try {
            handler(ev);
        } catch (const std::exception& e) {
            log_warning(std::string("event handler failed: ") + e.what());
        } catch (...) {
            log_warning("event handler failed");
        }
    }

    std::shared_ptr<ChannelState> open_channel(ScopeState* scope) {
        auto st = std::make_shared<ChannelState>();
        st->rt = this;
        st->id = next_channel++;
        channels[st->id] = st;
        if (scope) scope->channels.push_back(st);
        return st;
    }

    void close_channel(ChannelState& st) {
        if (!st.ended) {
            st.end();
        }
        if (channels.erase(st.id)) page.close_channel(st.id);
    }
};

void ChannelState::wake() {
    if (!waiter || !rt) return;
    std::weak_ptr<bool> alive = waiter_alive;
    auto h = waiter;
    rt->loop.post([alive, h, this_alive = std::weak_ptr<bool>(rt->alive), rt = rt] {
        auto a = alive.lock();
        if (!a || !*a || this_alive.expired()) return;
        *a = false;  // resumed once
        CurrentGuard guard(rt->self, &rt->loop);
        h.resume();
    });
    waiter = {};
}

void ScopeState::close() {
    if (!alive) return;
    alive = false;
    // Destroy tasks where they wait; their awaitables release timers and channels as they go.
    while (!tasks.empty()) {
        auto it = tasks.begin();
        auto h = it->second;
        tasks.erase(it);
        h.destroy();
    }
    for (auto& w : channels)
        if (auto st = w.lock()) rt->close_channel(*st);
    channels.clear();
}

// ---- hook plumbing ----

static Instance& require_instance() {
    if (!current_instance) {
        std::fputs("webui: a hook was called outside a component's render\n", stderr);
        std::abort();
    }
    return *current_instance;
}

HookSlotBase* next_hook() {
    Instance& inst = require_instance();
    if (inst.hook_index < inst.hooks.size()) return inst.hooks[inst.hook_index++].get();
    return nullptr;
}

HookSlotBase* add_hook(std::unique_ptr<HookSlotBase> slot) {
    Instance& inst = require_instance();
    inst.hooks.push_back(std::move(slot));
    inst.hook_index = inst.hooks.size();
    return inst.hooks.back().get();
}

void hook_order_violation(const std::type_info& want, const std::type_info& found) {
    std::string msg = "webui: hooks called in a different order than at the first render (wanted " +
                      type_name(want) + ", found " + type_name(found) + ")\n";
    std::fputs(msg.c_str(), stderr);
    std::abort();
}

std::shared_ptr<void> find_context(const std::type_info& type) {
    for (Instance* i = current_instance; i; i = i->parent)
        for (auto& [t, v] : i->contexts)
            if (*t == type) return v;
    if (current_runtime)
        for (auto& [t, v] : current_runtime->impl().root_contexts)
            if (*t == type) return v;
    return nullptr;
}

void store_context(const std::type_info& type, std::shared_ptr<void> value) {
    Instance& inst = require_instance();
    for (auto& [t, v] : inst.contexts)
        if (*t == type) {
            v = std::move(value);
            return;
        }
    inst.contexts.emplace_back(&type, std::move(value));
}

void missing_context(const std::type_info& type) {
    std::string msg = "webui: no context of type " + type_name(type) + " is provided above this component\n";
    std::fputs(msg.c_str(), stderr);
    std::abort();
}

Scope current_scope() { return Scope(require_instance().scope); }

void add_drop(std::function<void()> fn) { require_instance().drops.push_back(std::move(fn)); }

void add_effect(std::function<void()> fn) {
    Instance& inst = require_instance();
    RuntimeImpl& rt = current_runtime->impl();
    auto e = std::make_unique<Effect>();
    e->rid = next_reader_id();
    e->fn = std::move(fn);
    inst.effects.push_back(e->rid);
    rt.pending_effects.push_back(e->rid);
    reader_owner[e->rid] = &rt;
    rt.effects[e->rid] = std::move(e);
}

// ---- signals ----

void SignalCore::track() {
    if (!current_reader) return;
    if (std::find(readers_.begin(), readers_.end(), current_reader) == readers_.end())
        readers_.push_back(current_reader);
}

void SignalCore::notify() {
    if (readers_.empty()) return;
    auto readers = std::move(readers_);
    readers_.clear();
    for (auto rid : readers)
        if (auto it = reader_owner.find(rid); it != reader_owner.end()) it->second->mark(rid);
}

}  // namespace detail

// ---- ScriptChannel ----

ScriptChannel& ScriptChannel::operator=(ScriptChannel&& o) noexcept {
    if (this != &o) {
        ScriptChannel dropped(std::move(*this));
        st_ = std::move(o.st_);
    }
    return *this;
}

ScriptChannel::~ScriptChannel() {
    if (st_ && st_->rt) st_->rt->close_channel(*st_);
}

bool ScriptChannel::ended() const { return !st_ || (st_->ended && st_->queue.empty()); }
std::uint64_t ScriptChannel::id() const { return st_ ? st_->id : 0; }

ScriptChannel::RecvAwaiter::~RecvAwaiter() {
    if (alive) *alive = false;
}
bool ScriptChannel::RecvAwaiter::await_ready() const { return !st || !st->queue.empty() || st->ended; }
void ScriptChannel::RecvAwaiter::await_suspend(std::coroutine_handle<> h) {
    st->waiter = h;
    st->waiter_alive = alive;
}
std::optional<ScriptValue> ScriptChannel::RecvAwaiter::await_resume() {
    if (!st || st->queue.empty()) return std::nullopt;
    ScriptValue v = std::move(st->queue.front());
    st->queue.pop_front();
    return v;
}

// ---- Scope ----

bool Scope::alive() const {
    auto st = st_.lock();
    return st && st->alive;
}

void Scope::spawn(Task<> task) const {
    auto st = st_.lock();
    if (!st || !st->alive) return;  // the task is destroyed unstarted
    auto h = task.release();
    auto token = st->next_token++;
    h.promise().owner = st.get();
    h.promise().token = token;
    st->tasks.emplace(token, h);
    std::weak_ptr<detail::ScopeState> weak = st;
    st->rt->loop.post([weak, token] {
        auto s = weak.lock();
        if (!s || !s->alive) return;
        auto it = s->tasks.find(token);
        if (it == s->tasks.end()) return;
        detail::CurrentGuard guard(s->rt->self, &s->rt->loop);
        it->second.resume();
    });
}

ScriptChannel Scope::eval(const std::string& source) const {
    auto st = st_.lock();
    if (!st || !st->alive) return ScriptChannel();
    auto ch = st->rt->open_channel(st.get());
    st->rt->run_script(ch->id, source);
    return ScriptChannel(ch);
}

// ---- Runtime ----

Runtime::Runtime(Loop& loop, PageBridge& page, Platform platform)
    : impl_(std::make_unique<detail::RuntimeImpl>(loop, page, std::move(platform))) {
    impl_->self = this;
    impl_->previous_runtime = detail::current_runtime;
    impl_->previous_loop = Loop::current();
    detail::current_runtime = this;
    Loop::set_current(&loop);
}

Runtime::~Runtime() {
    detail::CurrentGuard guard(this, &impl_->loop);
    if (impl_->root) {
        impl_->destroy(*impl_->root);
        impl_->root.reset();
    }
    for (auto& [id, w] : impl_->channels)
        if (auto st = w.lock()) {
            st->ended = true;
            st->rt = nullptr;
        }
    *impl_->alive = false;
    guard.saved_rt = impl_->previous_runtime;
    guard.saved_loop = impl_->previous_loop;
}

void Runtime::provide_erased(const std::type_info& type, std::shared_ptr<void> value) {
    for (auto& [t, v] : impl_->root_contexts)
        if (*t == type) {
            v = std::move(value);
            return;
        }
    impl_->root_contexts.emplace_back(&type, std::move(value));
}

void Runtime::mount(Node root) {
    detail::CurrentGuard guard(this, &impl_->loop);
    auto& rt = *impl_;
    rt.in_pass = true;
    if (rt.root) rt.remove(std::move(rt.root));
    rt.root = rt.mount(root, nullptr, nullptr, detail::kBodyId, 0);
    rt.in_pass = false;
    rt.pass();
}

void Runtime::receive(std::string_view message) { impl_->receive(message); }

void Runtime::render_now() {
    if (impl_->scheduled) impl_->pass();
}

bool Runtime::render_pending() const { return impl_->scheduled; }

void Runtime::run_script(const std::string& source) { impl_->run_script(0, source); }

Loop& Runtime::loop() { return impl_->loop; }
const Platform& Runtime::platform() const { return impl_->platform; }
PageBridge& Runtime::page() { return impl_->page; }
Runtime* Runtime::current() { return detail::current_runtime; }

base::Status write_clipboard(const std::string& text) {
    Runtime* rt = Runtime::current();
    if (!rt || !rt->platform().write_clipboard) return base::fail("no clipboard");
    return rt->platform().write_clipboard(text);
}

void open_url(const std::string& url) {
    Runtime* rt = Runtime::current();
    if (!rt || !rt->platform().open_url || !is_web_url(url)) return;
    rt->platform().open_url(url);
}

void run_script(const std::string& source) {
    if (Runtime* rt = Runtime::current()) rt->run_script(source);
}

}  // namespace webui
