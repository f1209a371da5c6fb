#pragma once
// A component under test whose props the test replaces between renders, as a parent's state would: the props live in
// a signal the test holds; setting it re-renders the component, and nullopt unmounts it.

#include <optional>
#include <utility>

#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace webui::memory {

template <class Props>
struct HostOf {
    Signal<std::optional<Props>> props;
    Node (*fn)(const Props&) = nullptr;
};

// Renders the component with the props the test holds; none unmounts it.
template <class Props>
Node host() {
    const auto of = use_context<HostOf<Props>>();
    const auto& props = of.props.get();
    return props ? component(of.fn, *props) : empty();
}

// Mounts `fn` with `props` in the harness; the returned signal replaces the props.
template <class Props>
Signal<std::optional<Props>> mount_hosted(Harness& h, Node (*fn)(const Props&), Props props) {
    Signal<std::optional<Props>> held(std::optional<Props>(std::move(props)));
    h.provide(HostOf<Props>{held, fn});
    h.mount(component(&host<Props>));
    return held;
}

}  // namespace webui::memory
