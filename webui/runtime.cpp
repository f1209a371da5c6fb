/*
 * Holds the runtime's per-thread state and the plumbing that components, signals, page scripts and
 * spawned tasks use. While a component renders, current_instance identifies it. Its hooks are
 * stored by position and handed back in call order on later renders, so hooks must always be
 * called in the same order. A signal records the ids of its readers when read; when notified, it
 * passes each id to the runtime that owns it through reader_owner. Runtime's constructor makes
 * itself and its loop current on the thread. Its destructor unmounts the tree, ends the open
 * channels, and hands back the runtime and loop that were current before it.
 */
#include "webui/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "webui/detail/runtime_state.hpp"
#include "webui/hooks.hpp"
#include "webui/signal.hpp"
#include "webui/url_opener.hpp"

namespace webui {

namespace detail {

namespace {
std::string type_name(const std::type_info& t) { return t.name(); }
}  // namespace

thread_local Runtime* current_runtime = nullptr;
thread_local std::uint64_t current_reader = 0;
thread_local Instance* current_instance = nullptr;
// Which runtime each reader (component or effect) belongs to, so a signal written anywhere on the thread reaches the
// right runtime even when several live on it.
thread_local std::unordered_map<std::uint64_t, RuntimeImpl*> reader_owner;

// Reader ids are unique across runtimes, so a signal read by one runtime's component never marks another's.
std::uint64_t next_reader_id() {
    // Ids start at 1 because 0 in current_reader means nothing is reading, and track ignores reads
    // made then.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void ScopeState::close() {
    // Closing twice is harmless; only the first call tears anything down.
    if (!alive) return;
    alive = false;
    // Destroy tasks where they wait; their awaitables release timers and channels as they go.
    while (!tasks.empty()) {
        auto it = tasks.begin();
        auto h = it->second;
        // The entry is erased before the frame is destroyed, so the map never holds a handle to a
        // frame that is being torn down.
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
    // On a re-render this returns the slot stored at this position. Past the stored slots it
    // returns nullptr, and the caller then creates the slot with add_hook.
    if (inst.hook_index < inst.hooks.size()) return inst.hooks[inst.hook_index++].get();
    return nullptr;
}

HookSlotBase* add_hook(std::unique_ptr<HookSlotBase> slot) {
    Instance& inst = require_instance();
    inst.hooks.push_back(std::move(slot));
    // The index moves past the new slot, so a later next_hook in the same render returns nullptr.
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
    // Lookup runs from the rendering component up through its parents and then to the runtime's
    // root contexts, so the nearest provider wins; nullptr means none was found.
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
    // Providing the same type again on one instance replaces the value rather than adding a second
    // entry.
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
    // An effect gets its own reader id, separate from its component. Registering it in
    // reader_owner lets signals it reads reach this runtime.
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
    // A reader appears only once, however many times it reads the signal in one pass.
    if (std::find(readers_.begin(), readers_.end(), current_reader) == readers_.end())
        readers_.push_back(current_reader);
}

void SignalCore::notify() {
    if (readers_.empty()) return;
    // The list is taken and emptied before marking, so each reader must read again to stay
    // subscribed. Readers added while marking go into the fresh list, not the one being iterated.
    // Ids without an owner are skipped.
    auto readers = std::move(readers_);
    readers_.clear();
    for (auto rid : readers)
        if (auto it = reader_owner.find(rid); it != reader_owner.end()) it->second->mark(rid);
}

}  // namespace detail

// ---- ScriptChannel ----

ScriptChannel& ScriptChannel::operator=(ScriptChannel&& o) noexcept {
    if (this != &o) {
        // The old state moves into a temporary whose destructor closes that channel before the new
        // state is taken.
        ScriptChannel dropped(std::move(*this));
        st_ = std::move(o.st_);
    }
    return *this;
}

ScriptChannel::~ScriptChannel() {
    // rt is null once the runtime is gone, so a channel outliving its runtime makes no call into
    // it.
    if (st_ && st_->rt) st_->rt->close_channel(*st_);
}

// A channel counts as ended only after its queued values have been received.
bool ScriptChannel::ended() const { return !st_ || (st_->ended && st_->queue.empty()); }
std::uint64_t ScriptChannel::id() const { return st_ ? st_->id : 0; }

ScriptChannel::RecvAwaiter::~RecvAwaiter() {
    // The flag is shared with the channel state through waiter_alive, which lets the channel see
    // that this awaiter no longer exists.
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
    // The promise records its scope and token, which link the running task to its entry in tasks.
    h.promise().owner = st.get();
    h.promise().token = token;
    st->tasks.emplace(token, h);
    std::weak_ptr<detail::ScopeState> weak = st;
    // The task only starts on a later loop turn. It is skipped if the scope has closed or has
    // already destroyed the task in the meantime.
    st->rt->loop.post([weak, token] {
        auto s = weak.lock();
        if (!s || !s->alive) return;
        auto it = s->tasks.find(token);
        if (it == s->tasks.end()) return;
        // Makes this runtime and its loop current while the task runs.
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
    // The previous runtime and loop are kept so the destructor can make them current again.
    impl_->previous_runtime = detail::current_runtime;
    impl_->previous_loop = Loop::current();
    detail::current_runtime = this;
    Loop::set_current(&loop);
}

Runtime::~Runtime() {
    detail::CurrentGuard guard(this, &impl_->loop);
    if (impl_->root) {
        // The tree is unmounted before channels are ended, so unmount work still finds this
        // runtime current.
        impl_->destroy(*impl_->root);
        impl_->root.reset();
    }
    for (auto& [id, w] : impl_->channels)
        if (auto st = w.lock()) {
            st->ended = true;
            // Ends every channel that is still held and detaches it, so later recv and destructor
            // calls do not reach this runtime.
            st->rt = nullptr;
        }
    *impl_->alive = false;
    // Replaces what the guard saved on entry (this runtime itself) with the runtime and loop that
    // were current before construction.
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
    // The mount runs as a pass; the patch is then sent by pass() right away.
    rt.in_pass = true;
    if (rt.root) rt.remove(std::move(rt.root));
    rt.root = rt.mount(root, nullptr, nullptr, detail::kBodyId, 0);
    rt.in_pass = false;
    rt.pass();
}

void Runtime::receive(std::string_view message) { impl_->receive(message); }

void Runtime::render_now() {
    // Does nothing unless a pass is scheduled.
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
    // Addresses that are not web URLs, and calls made without a runtime or an opener, are dropped
    // silently.
    if (!rt || !rt->platform().open_url || !is_web_url(url)) return;
    rt->platform().open_url(url);
}

void run_script(const std::string& source) {
    if (Runtime* rt = Runtime::current()) rt->run_script(source);
}

void hide_window() {
    Runtime* rt = Runtime::current();
    if (rt && rt->platform().hide_window) rt->platform().hide_window();
}

}  // namespace webui
