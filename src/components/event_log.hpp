#pragma once
// A titled card of event lines with their local time, newest first: the market view's "Events" and the listings
// tab's "Detections". Shows every line it is given (producers keep at most 200); remembers the lines it showed last
// only to key them, so that a line stays the same node on the page while it is shown.

#include <string>
#include <vector>

#include "veltrano-core/src/model.hpp"
#include "webui/node.hpp"

namespace veltrano::components::event_log {

struct EventLogProps {
    std::string title = "Events";
    std::vector<veltrano_core::model::Event> events;  // newest first
    friend bool operator==(const EventLogProps&, const EventLogProps&) = default;
};

webui::Node EventLog(const EventLogProps& props);

}  // namespace veltrano::components::event_log
