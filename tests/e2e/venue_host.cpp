// The five fake exchanges of the end-to-end runs, each a TLS websocket server on a loopback port of its own, streaming
// books. Prints "<venue> <port>" per exchange and then "ready"; runs until its standard input ends.
//
// Usage: veltrano_e2e_venues [--symbols SOL,BTC,...] [--every <ms>] [--moving]
//   --symbols  the assets quoted (default SOL); the n-th one (from 1) quotes n times SOL's books
//   --every    each exchange pushes every subscribed book this often (default 200 ms)
//   --moving   the books move by a small random step at every push, all exchanges alike (default: fixed books)

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/peers/fake_venue.hpp"

namespace peers = veltrano::test_peers;

namespace {

struct Book {
    peers::VenueStyle style;
    const char* name;
    double bid;
    double ask;
};
// Mids 100.05, 100.25, 100.10, 100.15, 99.95: consensus 100.10; best route buys on OKX and sells on Bybit.
const std::vector<Book> sol_books = {
    {peers::VenueStyle::binance, "binance", 100.00, 100.10}, {peers::VenueStyle::bybit, "bybit", 100.20, 100.30},
    {peers::VenueStyle::mexc, "mexc", 100.05, 100.15},       {peers::VenueStyle::gate, "gate", 100.10, 100.20},
    {peers::VenueStyle::okx, "okx", 99.90, 100.00},
};

struct Options {
    std::vector<std::string> symbols{"SOL"};
    std::chrono::milliseconds every{200};
    bool moving = false;
};

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> parts;
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (comma != 0) parts.emplace_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return parts;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--moving") {
            options.moving = true;
        } else if (arg == "--symbols" && i + 1 < argc) {
            options.symbols = split(argv[++i]);
            if (options.symbols.empty()) return false;
        } else if (arg == "--every" && i + 1 < argc) {
            const int ms = std::atoi(argv[++i]);
            if (ms <= 0) return false;
            options.every = std::chrono::milliseconds(ms);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--symbols SOL,BTC,...] [--every <ms>] [--moving]\n", argv[0]);
        return 2;
    }
    std::vector<std::unique_ptr<peers::FakeVenue>> venues;
    const auto quote_all = [&](const std::vector<double>& levels) {
        for (std::size_t v = 0; v < venues.size(); ++v) {
            for (std::size_t s = 0; s < options.symbols.size(); ++s) {
                venues[v]->set_asset_book(options.symbols[s], sol_books[v].bid * levels[s], sol_books[v].ask * levels[s]);
            }
        }
    };
    std::vector<double> levels;
    for (std::size_t s = 0; s < options.symbols.size(); ++s) levels.push_back(static_cast<double>(s + 1));
    for (const auto& book : sol_books) {
        venues.push_back(std::make_unique<peers::FakeVenue>(book.style));
        venues.back()->set_stream_every(options.every);
    }
    quote_all(levels);
    for (std::size_t v = 0; v < venues.size(); ++v) std::cout << sol_books[v].name << ' ' << venues[v]->port() << '\n';
    std::cout << "ready" << std::endl;

    std::atomic<bool> done{false};
    std::thread mover;
    if (options.moving) {
        mover = std::thread([&] {
            std::mt19937 random(20240611);
            std::normal_distribution<double> step(0.0, 0.0005);  // about 5 bps per push
            while (!done.load()) {
                std::this_thread::sleep_for(options.every);
                for (double& level : levels) level *= std::exp(step(random));
                quote_all(levels);
            }
        });
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    done = true;
    if (mover.joinable()) mover.join();
    return 0;
}
