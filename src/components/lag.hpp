#pragma once
// The card "Who is late": which venue trails the others for the selected asset and by how much. A headline naming
// the slowest venue, one row per venue with a lag (a bar from the centre: right when it trails, left when it leads),
// a footnote on the moves matched, and a collapsible table of every measured venue pair. Pure functions of props.

#include <cstdint>
#include <vector>

#include "veltrano-core/src/model.hpp"
#include "webui/node.hpp"

namespace veltrano::components::lag {

struct LagPanelProps {
    std::vector<veltrano_core::model::VenueView> venues;  // the six venues in venue order
    std::vector<veltrano_core::model::PairLag> lead_lag;  // median delay descending
    std::uint32_t moves_measured = 0;
    friend bool operator==(const LagPanelProps&, const LagPanelProps&) = default;
};

struct LagRowProps {
    veltrano_core::model::VenueView view;
    double scale = 1.0;  // the lag in ms that fills half the track
    friend bool operator==(const LagRowProps&, const LagRowProps&) = default;
};

webui::Node LagPanel(const LagPanelProps& props);
webui::Node LagRow(const LagRowProps& props);

// The venues that have a lag, the one trailing most first: a stable sort by lag descending in the IEEE total order,
// so equal lags keep the venue order.
std::vector<const veltrano_core::model::VenueView*> lag_order(const std::vector<veltrano_core::model::VenueView>& venues);

// The larger of 1.0 and the largest absolute lag among `ordered`; a NaN lag does not raise it.
double lag_scale(const std::vector<const veltrano_core::model::VenueView*>& ordered);

// One row of the per-pair table, keyed "{leader}-{follower}".
webui::Node pair_row(const veltrano_core::model::PairLag& pair);

}  // namespace veltrano::components::lag
