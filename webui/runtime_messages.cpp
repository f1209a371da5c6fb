// What the page sends back: events for the elements listening, and values and ends of script channels.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "webui/detail/runtime_state.hpp"
#include "webui/log.hpp"

namespace webui::detail {

void RuntimeImpl::receive(std::string_view message) {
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
    const auto v = msg.find("v");
    const bool has_value = v != msg.end() && v->is_string();
    if (has_value) ev.value = v->get<std::string>();
    if (auto c = msg.find("c"); c != msg.end() && c->is_boolean()) ev.checked = c->get<bool>();
    if (auto k = msg.find("k"); k != msg.end() && k->is_string()) ev.key = k->get<std::string>();
    if (auto d = msg.find("d"); d != msg.end() && d->is_number_unsigned())
        ev.detail = static_cast<unsigned>(std::min<std::uint64_t>(d->get<std::uint64_t>(), 1000));
    if (auto p = msg.find("p"); p != msg.end() && p->is_number()) {
        // Milliseconds, fractional; anything but a finite time from zero to a day is not a paint the page saw.
        const double ms = p->get<double>();
        if (ms >= 0 && ms <= 86'400'000)
            ev.painted_for = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::duration<double, std::milli>(ms));
    }
    Mounted& target = *it->second;
    // A field's value is known from here on to be what the user typed: a render that sets it back to what it last
    // rendered (a field emptied by the submit that arrived before any render) must still write it to the page.
    if (has_value && is_field(target.str) && (ev.type == "input" || ev.type == "change")) {
        for (auto& a : target.attrs)
            if (a.name == "value") a.value = ev.value;
    }
    Callback<const Event&> handler;
    for (auto& l : target.listeners)
        if (l.type == ev.type) handler = l.handler;
    try {
        handler(ev);
    } catch (const std::exception& e) {
        log_warning(std::string("event handler failed: ") + e.what());
    } catch (...) {
        log_warning("event handler failed");
    }
}

std::shared_ptr<ChannelState> RuntimeImpl::open_channel(ScopeState* scope) {
    auto st = std::make_shared<ChannelState>();
    st->rt = this;
    st->id = next_channel++;
    channels[st->id] = st;
    if (scope) scope->channels.push_back(st);
    return st;
}

void RuntimeImpl::close_channel(ChannelState& st) {
    if (!st.ended) {
        st.end();
    }
    if (channels.erase(st.id)) page.close_channel(st.id);
}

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

}  // namespace webui::detail
