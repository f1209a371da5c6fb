#pragma once
// The card "Best cross-venue edges": the selected asset's five best buy-on-one, sell-on-another routes with their
// gross, net and best-seen edges. A pure function of its props.

#include <vector>

#include "veltrano-core/src/model.hpp"
#include "webui/node.hpp"

namespace veltrano::components::routes {

// Routes shown as rows; the rest are only counted.
inline constexpr std::size_t shown_routes = 5;

struct RoutesPanelProps {
    std::vector<veltrano_core::model::Route> routes;  // gross edge descending, as the engine orders them
    friend bool operator==(const RoutesPanelProps&, const RoutesPanelProps&) = default;
};

webui::Node RoutesPanel(const RoutesPanelProps& props);

}  // namespace veltrano::components::routes
