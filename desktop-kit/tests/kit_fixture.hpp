#pragma once
// What the kit's unit tests share: this executable's identity record with a scripted transport, and a component that
// runs given tasks in `webui::memory::Harness`.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop-kit/src/app.hpp"
#include "desktop-kit/src/http.hpp"
#include "webui/hooks.hpp"
#include "webui/memory/harness.hpp"

namespace kit_test {

using desktop_kit::http::Outgoing;
using desktop_kit::http::Response;

// The transport of the record: answers with the installed script and remembers every request. Thread-safe (the kit
// calls it from worker threads).
class ScriptedTransport {
public:
    using Script = std::function<std::optional<Response>(const Outgoing&)>;
    static ScriptedTransport& instance() {
        static ScriptedTransport* transport = new ScriptedTransport;
        return *transport;
    }
    void script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
        requests_.clear();
    }
    std::vector<Outgoing> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    std::optional<Response> operator()(Outgoing outgoing) {
        Script script;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(outgoing);
            script = script_;
        }
        return script ? script(outgoing) : std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    Script script_;
    std::vector<Outgoing> requests_;
};

// Names the app as this program does, with the scripted transport, and answers that transport. The record is set
// once per process; every test of the services shares it.
inline ScriptedTransport& name_app() {
    desktop_kit::app::init({"veltrano", "Veltrano", "0.1.48", "quintaro",
                            [](Outgoing outgoing) { return ScriptedTransport::instance()(std::move(outgoing)); }});
    return ScriptedTransport::instance();
}

// Runs the tasks of a mounted component; the page shows a counter button that clicks increment, so a test can
// show that the UI stays responsive while the task waits.
struct Starter {
    std::vector<std::function<webui::Task<>()>> starts;
    std::shared_ptr<int> clicks = std::make_shared<int>(0);
    friend bool operator==(const Starter&, const Starter&) { return true; }
};

inline webui::Node TaskHost() {
    auto starter = webui::use_context<Starter>();
    auto shown = webui::use_signal(0);
    for (const auto& start : starter.starts) webui::use_task([start] { return start(); });
    return webui::el("button").on_click([starter, shown] {
        ++*starter.clicks;
        shown.set(*starter.clicks);
    }).text("clicked " + std::to_string(shown.get()));
}

inline void run_tasks(webui::memory::Harness& h, std::vector<std::function<webui::Task<>()>> starts,
                      std::shared_ptr<int> clicks = std::make_shared<int>(0)) {
    h.provide(Starter{std::move(starts), std::move(clicks)});
    h.mount(webui::component(TaskHost));
}

inline void run_task(webui::memory::Harness& h, std::function<webui::Task<>()> start) {
    h.provide(Starter{{std::move(start)}});
    h.mount(webui::component(TaskHost));
}

// Settles work coming back from worker threads until `done` holds or the (real-time) deadline passes.
template <class Condition>
bool settle_until(webui::memory::Harness& h, Condition done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    h.settle();
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        h.wait_for_other_threads(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace kit_test
