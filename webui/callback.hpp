#pragma once
// A handler passed around in props. Two callbacks are equal only when they are the same callback (identity), so a
// component that receives a new closure on every render re-renders, and one that receives a memoised callback
// (`use_callback`) does not.

#include <functional>
#include <memory>
#include <utility>

namespace webui {

template <class... Args>
class Callback {
public:
    Callback() = default;
    template <class F>
        requires(std::is_invocable_v<F&, Args...> && !std::is_same_v<std::remove_cvref_t<F>, Callback>)
    Callback(F&& fn) : fn_(std::make_shared<std::function<void(Args...)>>(std::forward<F>(fn))) {}

    // Calls the handler; an empty callback does nothing.
    void operator()(Args... args) const {
        if (fn_ && *fn_) (*fn_)(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return fn_ && *fn_; }
    friend bool operator==(const Callback& a, const Callback& b) { return a.fn_ == b.fn_; }

    // Replaces the function behind this callback for every copy of it (used by `use_callback`).
    template <class F>
    void rebind(F&& fn) const {
        if (fn_) *fn_ = std::function<void(Args...)>(std::forward<F>(fn));
    }

private:
    std::shared_ptr<std::function<void(Args...)>> fn_;
};

// A handler without a value.
using Handler = Callback<>;

}  // namespace webui
