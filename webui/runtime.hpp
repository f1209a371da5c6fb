#pragma once
// The toolkit's runtime: mounts a root component, re-renders what signals invalidate, diffs against the previous
// tree, sends one patch per render pass to the page, and dispatches the page's events and script messages.
//
// One runtime per UI thread. The window host (gtk/host.hpp) creates one with the WebKit page; tests create one with
// the in-memory page (memory/harness.hpp). Components never see either: they use the hooks in hooks.hpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/error.hpp"
#include "webui/loop.hpp"
#include "webui/node.hpp"
#include "webui/patch.hpp"
#include "webui/script_value.hpp"
#include "webui/task.hpp"

namespace webui {

// Where patches and scripts go: the WebKit page, or the in-memory page in tests.
class PageBridge {
public:
    virtual ~PageBridge() = default;
    // Applies one render pass's patch (one script call in the WebKit page).
    virtual void apply(const Patch& patch) = 0;
    // Runs `source` as the body of an async function in the page with `send(value)` in scope; each value sent comes
    // back as a message on `channel`, and the channel ends when the function's promise settles. Channel 0: the
    // script's messages are not wanted.
    virtual void run_script(std::uint64_t channel, const std::string& source) = 0;
    // The script's `send` becomes a no-op (its component is gone).
    virtual void close_channel(std::uint64_t channel) = 0;
};

// Platform services reachable from handlers; the host fills them, tests record them.
struct Platform {
    // Puts plain text on the system clipboard.
    std::function<base::Status(const std::string&)> write_clipboard;
    // Opens an http(s) address in the user's browser; returns at once.
    std::function<void(const std::string&)> open_url;
    // Takes the window off the screen at once, for a process on its way out that still finishes some work.
    std::function<void()> hide_window;
};

namespace detail {
struct RuntimeImpl;
struct ScopeState;
struct ChannelState;
}  // namespace detail

// Values sent back by one page script. Ends when the script's async body finishes (or throws), when the channel is
// dropped, or when the component that started it unmounts.
class ScriptChannel {
public:
    ScriptChannel() = default;
    explicit ScriptChannel(std::shared_ptr<detail::ChannelState> st) : st_(std::move(st)) {}
    ScriptChannel(ScriptChannel&&) noexcept = default;
    ScriptChannel& operator=(ScriptChannel&&) noexcept;
    ~ScriptChannel();

    // `std::optional<ScriptValue> v = co_await channel.recv();` nullopt once the channel has ended.
    struct RecvAwaiter {
        std::shared_ptr<detail::ChannelState> st;
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        RecvAwaiter(std::shared_ptr<detail::ChannelState> s) : st(std::move(s)) {}
        RecvAwaiter(RecvAwaiter&&) = default;
        ~RecvAwaiter();
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> h);
        std::optional<ScriptValue> await_resume();
    };
    RecvAwaiter recv() { return RecvAwaiter(st_); }
    bool ended() const;
    std::uint64_t id() const;

private:
    std::shared_ptr<detail::ChannelState> st_;
};

// A handle on a mounted component, for work that must end with it. Copy it into handlers.
class Scope {
public:
    Scope() = default;
    explicit Scope(std::weak_ptr<detail::ScopeState> st) : st_(std::move(st)) {}

    // False once the component has unmounted.
    bool alive() const;
    // Runs a task until it finishes or the component unmounts (then it is destroyed where it waits). It starts at
    // the next turn of the loop, never inside the current render or handler. Dropped at once when not alive.
    void spawn(Task<> task) const;
    // The same for a callable returning Task<>: the callable (and its captures) lives as long as the task.
    template <class F>
        requires std::is_invocable_r_v<Task<>, F&>
    void spawn(F fn) const {
        spawn(detail::hold(std::move(fn)));
    }
    // Runs a page script whose `send(value)` calls arrive on the returned channel (see PageBridge::run_script).
    ScriptChannel eval(const std::string& source) const;

private:
    std::weak_ptr<detail::ScopeState> st_;
};

class Runtime {
public:
    Runtime(Loop& loop, PageBridge& page, Platform platform = {});
    ~Runtime();  // unmounts everything: drop hooks run, tasks are destroyed, channels end
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A context value every component can read with use_context<T>() (the launch's shared context).
    template <class T>
    void provide(T value) {
        provide_erased(typeid(T), std::make_shared<T>(std::move(value)));
    }
    // Mounts the root (usually `component(App)`) into the page's body and sends the first patch at once.
    void mount(Node root);
    // Takes one message the page runtime posted (an event or a script value), as JSON text.
    void receive(std::string_view message);
    // Runs a pending render pass now (tests; the loop runs it otherwise).
    void render_now();
    bool render_pending() const;
    // Runs a script in the page without listening to it.
    void run_script(const std::string& source);

    Loop& loop();
    const Platform& platform() const;
    PageBridge& page();
    // The runtime of the calling thread, or nullptr.
    static Runtime* current();

    detail::RuntimeImpl& impl() { return *impl_; }

private:
    void provide_erased(const std::type_info& type, std::shared_ptr<void> value);
    std::unique_ptr<detail::RuntimeImpl> impl_;
};

// Platform services of the current runtime, for handlers.
// Puts text on the clipboard; fails when there is no clipboard.
base::Status write_clipboard(const std::string& text);
// Hands an address to the URL opener (http and https only; anything else is ignored).
void open_url(const std::string& url);
// Runs a script in the page, fire and forget.
void run_script(const std::string& source);
// Takes the window off the screen before the process ends; nothing without a window.
void hide_window();

}  // namespace webui
