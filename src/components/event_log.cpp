#include "src/components/event_log.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/numbers.hpp"
#include "webui/hooks.hpp"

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

// How many lines of `now` are newer than everything `before` showed: the offset at which `before` goes on in `now`
// (its oldest lines may have been cut). Nothing when `now` does not go on from `before` (another asset's log).
std::optional<std::size_t> lines_added(const std::vector<model::Event>& before, const std::vector<model::Event>& now) {
    if (before.empty()) return std::nullopt;
    for (std::size_t added = 0; added < now.size(); ++added) {
        const std::size_t overlap = std::min(before.size(), now.size() - added);
        if (std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(overlap),
                       now.begin() + static_cast<std::ptrdiff_t>(added)))
            return added;
    }
    return std::nullopt;
}

// Keys that follow the lines across renders. Counted from the oldest line this log has shown, so a line keeps its key
// while newer ones arrive at the top, also once the producer cuts the oldest lines away (then only the cut line
// leaves the page instead of every line taking its neighbour's text).
struct LineKeys {
    std::vector<model::Event> shown;
    std::uint64_t newest = 0;  // the key of shown.front()

    void follow(const std::vector<model::Event>& now) {
        if (auto added = lines_added(shown, now))
            newest += *added;
        else
            newest = now.size();
        shown = now;
    }
};

}  // namespace

webui::Node EventLog(const EventLogProps& p) {
    auto& keys = webui::use_hook([] { return LineKeys{}; });
    keys.follow(p.events);
    std::vector<webui::Node> lines;
    lines.reserve(p.events.size());
    const std::size_t count = p.events.size();
    for (std::size_t i = 0; i < count; ++i) {
        const model::Event& e = p.events[i];
        lines.push_back(webui::el("li").cls(line_class(e.kind)).key(base::format_uint(keys.newest - i))
                            .add(webui::el("span").cls("ev-time").text(e.at))
                            .add(webui::el("span").text(e.text)));
    }
    return webui::el("div").cls("card events")
        .add(webui::el("h3").text(p.title))
        .add(p.events.empty() ? webui::Node(webui::el("p").cls("muted").text("Nothing yet.")) : webui::empty())
        .add(webui::el("ul").add(std::move(lines)));
}

}  // namespace veltrano::components::event_log
