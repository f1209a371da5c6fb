// The five fake exchanges of the end-to-end run, each a TLS websocket server on a loopback port of its own, streaming
// fixed SOL books. Prints "<venue> <port>" per exchange and then "ready"; runs until its standard input ends.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/fake_venue.hpp"

namespace peers = veltrano::test_peers;

int main() {
    struct Book {
        peers::VenueStyle style;
        const char* name;
        double bid;
        double ask;
    };
    // Mids 100.05, 100.25, 100.10, 100.15, 99.95: consensus 100.10; best route buys on OKX and sells on Bybit.
    const std::vector<Book> books = {
        {peers::VenueStyle::binance, "binance", 100.00, 100.10}, {peers::VenueStyle::bybit, "bybit", 100.20, 100.30},
        {peers::VenueStyle::mexc, "mexc", 100.05, 100.15},       {peers::VenueStyle::gate, "gate", 100.10, 100.20},
        {peers::VenueStyle::okx, "okx", 99.90, 100.00},
    };
    std::vector<std::unique_ptr<peers::FakeVenue>> venues;
    for (const auto& book : books) {
        auto venue = std::make_unique<peers::FakeVenue>(book.style);
        for (const char* market : {"SOLUSDT", "solusdt", "SOL_USDT", "SOL-USDT"}) venue->set_book(market, book.bid, book.ask);
        venue->set_stream_every(std::chrono::milliseconds(200));
        std::cout << book.name << ' ' << venue->port() << '\n';
        venues.push_back(std::move(venue));
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
