#pragma once
// The runtime's internal state, shared by its translation units (runtime*.cpp) and by nothing else:
//   runtime.cpp            hook plumbing, signals, script channels, scopes, the public Runtime (owns the thread state)
//   runtime_schedule.cpp   render passes, effects, scripts queued during a pass
//   runtime_reconcile.cpp  mounting, rendering, the diff against the mounted tree and the patches it emits
//   runtime_messages.cpp   the page's messages: events and script channel values

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "webui/hooks.hpp"
#include "webui/loop.hpp"
#include "webui/node.hpp"
#include "webui/patch.hpp"
#include "webui/runtime.hpp"
#include "webui/script_value.hpp"
#include "webui/task.hpp"

namespace webui {

// Gives the runtime the shared pointer behind a component node.
struct NodeAccess {
    static const std::shared_ptr<const detail::ComponentCall>& call(const Node& n) { return n.call_; }
};

namespace detail {

constexpr std::uint32_t kBodyId = 1;

struct Instance;
struct RuntimeImpl;

// The calling thread's current runtime, reader and rendering instance, and which runtime each reader belongs to
// (defined in runtime.cpp).
extern thread_local Runtime* current_runtime;
extern thread_local std::uint64_t current_reader;
extern thread_local Instance* current_instance;
extern thread_local std::unordered_map<std::uint64_t, RuntimeImpl*> reader_owner;

std::uint64_t next_reader_id();

// Elements whose "value" and "checked" are the user's to change, not only ours.
inline bool is_field(const std::string& tag) { return tag == "input" || tag == "textarea" || tag == "select"; }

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

    // ---- scheduling (runtime_schedule.cpp) ----
    void schedule();
    void mark(std::uint64_t rid);
    void pass();
    void flush();
    void run_effects();
    void run_script(std::uint64_t channel, std::string source);

    // ---- tree helpers (runtime_reconcile.cpp) ----
    static std::uint32_t dom_parent(const Mounted* m);
    static std::uint32_t first_dom(const Mounted& m);
    static void top_nodes(const Mounted& m, std::vector<std::uint32_t>& out);
    static std::uint32_t anchor_after(const Mounted* m);
    static bool same_type(const Mounted& m, const Node& n);
    static bool svg_namespace(const std::string& tag, const Mounted* parent);

    // ---- patch emission (runtime_reconcile.cpp) ----
    void op(PatchOp::Code code, std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0, std::string s1 = {},
            std::string s2 = {});
    void set_attr(Mounted& m, const Attr& a, bool field);
    void listen(Mounted& m);

    // ---- mounting and reconciling (runtime_reconcile.cpp) ----
    std::unique_ptr<Mounted> mount(const Node& n, Mounted* parent, Instance* owner, std::uint32_t dom_parent_id,
                                   std::uint32_t before);
    Node render(Instance& inst);
    void rerender(Instance& inst, std::uint32_t dom_parent_id, std::uint32_t anchor);
    void reconcile_one(std::unique_ptr<Mounted>& old, const Node& n, Mounted* parent, Instance* owner,
                       std::uint32_t dom_parent_id, std::uint32_t anchor);
    static bool keys_match(const Mounted& m, const Node& n);
    void update(Mounted& m, const Node& n, Instance* owner, std::uint32_t dom_parent_id, std::uint32_t anchor);
    void update_attrs(Mounted& m, const std::vector<Attr>& now);
    void update_listeners(Mounted& m, const std::vector<Listener>& now);
    void reconcile_children(Mounted& parent, const std::vector<Node>& now, Instance* owner,
                            std::uint32_t dom_parent_id, std::uint32_t anchor);

    // ---- unmounting (runtime_reconcile.cpp) ----
    void remove(std::unique_ptr<Mounted> m);
    void destroy(Mounted& m);
    void teardown(Instance& inst);

    // ---- page messages (runtime_messages.cpp) ----
    void receive(std::string_view message);
    std::shared_ptr<ChannelState> open_channel(ScopeState* scope);
    void close_channel(ChannelState& st);
};

}  // namespace detail
}  // namespace webui
