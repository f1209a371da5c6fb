#pragma once
// Hooks: per-component state kept across renders, in call order. Call them unconditionally, in the same order on
// every render, from the component function's body (not from handlers or tasks).
//
//   webui::Node Snippet(const SnippetProps& p) {
//       auto copied = webui::use_signal(false);                 // state
//       auto theme = webui::use_context<Theme>();               // shared context, by type
//       auto scope = webui::use_scope();                        // for tasks and scripts started from handlers
//       webui::use_drop([] { /* at unmount */ });
//       return webui::el("button").on_click([=] { copied.set(true); }).text(copied.get() ? "Copied ✓" : "Copy");
//   }

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "webui/callback.hpp"
#include "webui/runtime.hpp"
#include "webui/signal.hpp"
#include "webui/task.hpp"

namespace webui {

namespace detail {

struct HookSlotBase {
    virtual ~HookSlotBase() = default;
    virtual const std::type_info& type() const = 0;
};
template <class T>
struct HookSlot final : HookSlotBase {
    explicit HookSlot(T v) : value(std::move(v)) {}
    const std::type_info& type() const override { return typeid(T); }
    T value;
};

// The next hook slot of the rendering component, or nullptr on its first render (then `add_hook`).
HookSlotBase* next_hook();
HookSlotBase* add_hook(std::unique_ptr<HookSlotBase> slot);
[[noreturn]] void hook_order_violation(const std::type_info& want, const std::type_info& found);
std::shared_ptr<void> find_context(const std::type_info& type);
void store_context(const std::type_info& type, std::shared_ptr<void> value);
[[noreturn]] void missing_context(const std::type_info& type);
Scope current_scope();
void add_drop(std::function<void()> fn);
void add_effect(std::function<void()> fn);

}  // namespace detail

// The general hook: `init()` runs at the first render; later renders get the same object back.
template <class F>
auto& use_hook(F&& init) {
    using T = std::invoke_result_t<F&>;
    detail::HookSlotBase* slot = detail::next_hook();
    if (!slot) slot = detail::add_hook(std::make_unique<detail::HookSlot<T>>(init()));
    if (slot->type() != typeid(T)) detail::hook_order_violation(typeid(T), slot->type());
    return static_cast<detail::HookSlot<T>*>(slot)->value;
}

// A signal owned by the component, created with `initial` at the first render.
template <class T>
Signal<T> use_signal(T initial) {
    return use_hook([&] { return Signal<T>(std::move(initial)); });
}

// Text literals make a text signal, not a pointer one.
inline Signal<std::string> use_signal(const char* initial) { return use_signal(std::string(initial)); }

// The nearest context value of type T, provided by an enclosing component or at launch. A missing context is a
// programming error and stops the process with a message.
template <class T>
T use_context() {
    auto p = detail::find_context(typeid(T));
    if (!p) detail::missing_context(typeid(T));
    return *static_cast<T*>(p.get());
}
template <class T>
std::optional<T> try_use_context() {
    auto p = detail::find_context(typeid(T));
    if (!p) return std::nullopt;
    return *static_cast<T*>(p.get());
}

// Provides a context value to every component below this one (stored at the first render; returns the stored one).
template <class T>
T provide_context(T value) {
    struct Provided {
        std::shared_ptr<T> value;
    };
    auto& slot = use_hook([&] { return Provided{std::make_shared<T>(std::move(value))}; });
    detail::store_context(typeid(T), slot.value);
    return *slot.value;
}

// The component's scope: spawn tasks and page scripts from handlers with it.
inline Scope use_scope() { return detail::current_scope(); }

// Runs `fn` once when the component unmounts.
inline void use_drop(std::function<void()> fn) {
    bool& registered = use_hook([] { return false; });
    if (!registered) {
        registered = true;
        detail::add_drop(std::move(fn));
    }
}

// An effect: `fn` (the one given at the first render) runs after the first render's patch reached the page, and
// again after every change of a signal it read on its last run, until the component unmounts.
inline void use_effect(std::function<void()> fn) {
    bool& registered = use_hook([] { return false; });
    if (!registered) {
        registered = true;
        detail::add_effect(std::move(fn));
    }
}

// Starts a task once, at the first render (it starts right after that render); it is destroyed at unmount.
// `factory` is kept alive as long as the task, so a lambda with captures is fine.
template <class F>
void use_task(F factory) {
    bool& started = use_hook([] { return false; });
    if (!started) {
        started = true;
        detail::current_scope().spawn(std::move(factory));
    }
}

// A callback whose identity stays the same across renders (so props holding it compare equal), calling the
// function given at the latest render.
template <class... Args, class F>
Callback<Args...> use_callback(F fn) {
    auto& cb = use_hook([&] { return Callback<Args...>(fn); });
    cb.rebind(std::move(fn));
    return cb;
}

}  // namespace webui
