#pragma once
// Everything the program talks to, on loopback: the five exchanges as FakeVenues streaming their books, and every
// other host it reaches (the venues' REST hosts, Jupiter, Solana, the maker's site) sent to a closed loopback port,
// where connections are refused at once. Nothing leaves the machine. Installs the process's test seam; one per
// process.
//
//   LoopbackWorld world(std::chrono::milliseconds(250));
//   auto launch = veltrano::window::start();   // its feeds reach the fakes
//   world.venue(VenueStyle::binance).set_book("SOLUSDT", 86.01, 86.03);

#include <chrono>
#include <memory>
#include <vector>

#include "tests/peers/fake_venue.hpp"

namespace veltrano::test_peers {

class LoopbackWorld {
public:
    // The venues push every subscribed market's book every `stream_every` (zero: only on subscribing).
    explicit LoopbackWorld(std::chrono::milliseconds stream_every);

    FakeVenue& venue(VenueStyle style);

private:
    std::vector<std::unique_ptr<FakeVenue>> venues_;  // in VenueStyle order
};

}  // namespace veltrano::test_peers
