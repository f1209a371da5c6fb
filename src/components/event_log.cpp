#include "src/components/event_log.hpp"

#include "base/numbers.hpp"

namespace veltrano::components::event_log {

namespace model = veltrano_core::model;

namespace {

const char* line_class(model::EventKind kind) {
    switch (kind) {
        case model::EventKind::Opportunity: return "ev opp";
        case model::EventKind::Stale: return "ev stale";
        case model::EventKind::Connection: return "ev conn";
        case model::EventKind::Listing: return "ev listing";
    }
    return "ev";
}

}  // namespace

webui::Node EventLog(const EventLogProps& p) {
    std::vector<webui::Node> lines;
    lines.reserve(p.events.size());
    const std::size_t count = p.events.size();
    for (std::size_t i = 0; i < count; ++i) {
        const model::Event& e = p.events[i];
        // Counted from the oldest line, so a line keeps its key while newer ones arrive at the top.
        lines.push_back(webui::el("li").cls(line_class(e.kind)).key(base::format_uint(count - i))
                            .add(webui::el("span").cls("ev-time").text(e.at))
                            .add(webui::el("span").text(e.text)));
    }
    return webui::el("div").cls("card events")
        .add(webui::el("h3").text(p.title))
        .add(p.events.empty() ? webui::Node(webui::el("p").cls("muted").text("Nothing yet.")) : webui::empty())
        .add(webui::el("ul").add(std::move(lines)));
}

}  // namespace veltrano::components::event_log
