#pragma once
// A panel under test: the in-memory page, the two command queues of 16 the launch gives the window, the tab signal
// and the swap in flight the root provides, and a host whose props the test replaces between renders (as the root's
// poll does).

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/queue.hpp"
#include "src/components/components.hpp"
#include "src/components/trade.hpp"
#include "veltrano-core/src/model.hpp"
#include "veltrano-core/src/trade/types.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/component_host.hpp"
#include "webui/memory/harness.hpp"

namespace veltrano::components::testing {

// An attribute's value, "<none>" when it is not set (or there is no node).
inline std::string attr_of(const webui::memory::DomNode* n, const char* name) {
    const std::string* v = n ? n->attr(name) : nullptr;
    return v ? *v : std::string("<none>");
}

// The node's textContent.
inline std::string text_of(const webui::memory::DomNode* n) {
    if (!n) return {};
    if (n->type == webui::memory::DomNode::Type::Text) return n->text;
    std::string out;
    for (const auto* c : n->children) out += text_of(c);
    return out;
}

template <class T>
std::vector<T> drain(base::async::QueueReceiver<T>& rx) {
    std::vector<T> out;
    for (auto v = rx.try_recv(); v; v = rx.try_recv()) out.push_back(std::move(*v));
    return out;
}

struct PanelHarness {
    static constexpr std::size_t queue_places = 16;

    webui::memory::Harness h;
    std::pair<base::async::QueueSender<veltrano_core::model::MarketCmd>,
              base::async::QueueReceiver<veltrano_core::model::MarketCmd>>
        market = base::async::make_queue<veltrano_core::model::MarketCmd>(queue_places);
    std::pair<base::async::QueueSender<veltrano_core::trade::TradeCmd>,
              base::async::QueueReceiver<veltrano_core::trade::TradeCmd>>
        trade = base::async::make_queue<veltrano_core::trade::TradeCmd>(queue_places);
    webui::Signal<Tab> tab{Tab::ListingsView};
    trade::SwapInFlight swap_in_flight;

    PanelHarness() {
        h.provide(market.first);
        h.provide(trade.first);
        h.provide(tab);
        h.provide(swap_in_flight);
    }

    // Mounts `fn` with `props`; the returned signal replaces the props (nullopt unmounts the panel).
    template <class Props>
    webui::Signal<std::optional<Props>> mount(webui::Node (*fn)(const Props&), Props props) {
        return webui::memory::mount_hosted(h, fn, std::move(props));
    }
    template <class Props>
    void show(const webui::Signal<std::optional<Props>>& held, std::type_identity_t<std::optional<Props>> props) {
        held.set(std::move(props));
        h.settle();
    }

    std::vector<veltrano_core::model::MarketCmd> market_cmds() { return drain(market.second); }
    std::vector<veltrano_core::trade::TradeCmd> trade_cmds() { return drain(trade.second); }

    void fill_market_queue() {
        while (market.first.try_send(veltrano_core::model::MarketCmd::Select{"FILLER"}) ==
               base::async::TrySend::sent) {
        }
    }
    void fill_trade_queue() {
        while (trade.first.try_send(veltrano_core::trade::TradeCmd::Refresh{}) == base::async::TrySend::sent) {
        }
    }
};

}  // namespace veltrano::components::testing
