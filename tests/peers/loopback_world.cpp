#include "tests/peers/loopback_world.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "base/net/test_seam.hpp"

namespace veltrano::test_peers {

namespace {

// A loopback port nobody listens on: bound for a moment to learn a free number, then closed.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

LoopbackWorld::LoopbackWorld(std::chrono::milliseconds stream_every) {
    // Hosts without a fake go nowhere; each fake adds its venue's websocket host.
    base::net::TestSeam seam;
    const std::uint16_t nowhere = closed_port();
    for (const char* host : {"api.binance.com", "fapi.binance.com", "www.binance.com", "api.bybit.com", "api.gateio.ws",
                             "api.mexc.com", "www.okx.com", "api.jup.ag", "lite-api.jup.ag",
                             "api.mainnet-beta.solana.com", "orvane.example"})
        seam.routes.push_back({host, 443, nowhere});
    base::net::install_test_seam(seam);
    for (auto style : {VenueStyle::binance, VenueStyle::bybit, VenueStyle::mexc, VenueStyle::gate, VenueStyle::okx}) {
        venues_.push_back(std::make_unique<FakeVenue>(style));
        venues_.back()->set_stream_every(stream_every);
        venues_.back()->install_seam();
    }
}

FakeVenue& LoopbackWorld::venue(VenueStyle style) { return *venues_[static_cast<std::size_t>(style)]; }

}  // namespace veltrano::test_peers
