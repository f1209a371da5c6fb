#pragma once
// One price source's card in the market view: connection state, best bid and ask, and seven figures (spread, age of
// the last quote, quotes per second, deviation from the consensus, lead-lag, network delay, taker fee). A pure
// function of one `VenueView`.

#include "veltrano-core/src/model.hpp"
#include "webui/node.hpp"

namespace veltrano::components::venue_card {

struct VenueCardProps {
    veltrano_core::model::VenueView view;
    friend bool operator==(const VenueCardProps&, const VenueCardProps&) = default;
};

webui::Node VenueCard(const VenueCardProps& props);

}  // namespace veltrano::components::venue_card
