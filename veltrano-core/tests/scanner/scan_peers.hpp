#pragma once
// A loopback HTTPS stand-in for the exchanges' REST hosts, serving each source's reply shapes from the fixtures in
// tests/fixtures/scanner, with one source replaced by a failure on cue, and MEXC daily candles per symbol with a
// record of when each lookup was in flight.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/net/test_seam.hpp"
#include "base/testing/https_server.hpp"

namespace veltrano_core::scanner::testing {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELTRANO_SOURCE_DIR) + "/tests/fixtures/scanner/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ten sources in request order, with their paths and fixture files.
struct SourceRoute {
    const char* label;
    const char* path;
    const char* fixture;
};
inline const std::vector<SourceRoute>& source_routes() {
    static const std::vector<SourceRoute> routes = {
        {"Binance spot", "/api/v3/ticker/price", "binance_spot.json"},
        {"Binance futures", "/fapi/v1/ticker/price", "binance_futures.json"},
        {"Binance Alpha", "/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list", "binance_alpha.json"},
        {"Gate pairs", "/api/v4/spot/currency_pairs", "gate_pairs.json"},
        {"Gate tickers", "/api/v4/spot/tickers", "gate_tickers.json"},
        {"Gate currencies", "/api/v4/spot/currencies", "gate_currencies.json"},
        {"MEXC symbols", "/api/v3/exchangeInfo", "mexc_exchange_info.json"},
        {"MEXC tickers", "/api/v3/ticker/24hr", "mexc_tickers.json"},
        {"Bybit", "/v5/market/tickers", "bybit_tickers.json"},
        {"OKX", "/api/v5/market/tickers", "okx_tickers.json"},
    };
    return routes;
}

class ScanPeers {
public:
    ScanPeers()
        : server_({"api.binance.com", "fapi.binance.com", "www.binance.com", "api.gateio.ws", "api.mexc.com",
                   "api.bybit.com", "www.okx.com"}) {
        for (const auto& route : source_routes()) serve(route.path, fixture(route.fixture));
        server_.handle("GET", "/api/v3/klines", [this](const base::testing::ReceivedRequest& request) {
            return candles(request);
        });
        base::net::clear_test_seam();
        server_.install_seam(443);
    }
    ~ScanPeers() { base::net::clear_test_seam(); }

    base::testing::HttpsServer& server() { return server_; }

    void serve(const std::string& path, std::string body) { server_.route("GET", path, {.status = 200, .body = std::move(body)}); }
    void reply(const std::string& path, base::testing::Reply reply) { server_.route("GET", path, std::move(reply)); }
    void restore(const std::string& path) {
        for (const auto& route : source_routes())
            if (path == route.path) serve(path, fixture(route.fixture));
    }

    // Candle replies by symbol; unknown symbols get MEXC's "Invalid symbol." error with status 400.
    void candles_for(const std::string& symbol, std::string body) {
        std::lock_guard lock(mutex_);
        candles_[symbol] = std::move(body);
    }
    // Called on the server's thread as each candle request arrives.
    void on_candle(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_candle_ = std::move(hook);
    }
    void candle_delay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        candle_delay_ = delay;
    }
    // No candle reply goes out before `count` lookups have arrived (or 10 s after the first, so a client that never
    // gets there fails rather than hangs): however slowly a loaded machine starts them, the first ones overlap.
    void hold_candles_until(std::size_t count) {
        std::lock_guard lock(mutex_);
        hold_until_ = count;
    }
    std::size_t candle_requests() const { return server_.count("GET", "/api/v3/klines"); }
    // The most lookups whose server-side time [arrival, release + delay] overlapped, where a held lookup is released
    // when the last awaited one arrives: a lookup is only started after an earlier one's reply was sent, so more than
    // the client's limit here means the limit was broken.
    std::size_t max_candles_in_flight() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::chrono::steady_clock::time_point, int>> edges;
        for (const auto at : candle_arrivals_) {
            edges.push_back({at, +1});
            edges.push_back({std::max(at, release_at()) + candle_delay_, -1});
        }
        std::sort(edges.begin(), edges.end());  // an end sorts before a start at the same instant
        long now = 0, most = 0;
        for (const auto& [at, step] : edges) {
            now += step;
            most = std::max(most, now);
        }
        return static_cast<std::size_t>(most);
    }

private:
    base::testing::Reply candles(const base::testing::ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        candle_arrivals_.push_back(std::chrono::steady_clock::now());
        if (on_candle_) on_candle_();
        const bool held = hold_until_ > 0 && candle_arrivals_.size() < hold_until_;
        std::string symbol;
        std::istringstream query(request.query);
        for (std::string part; std::getline(query, part, '&');)
            if (part.starts_with("symbol=")) symbol = part.substr(7);
        base::testing::Reply reply;
        reply.delay = candle_delay_;
        if (held) {
            reply.hold_while = [this] {
                std::lock_guard lock(mutex_);
                return std::chrono::steady_clock::now() < release_at();
            };
        }
        if (const auto found = candles_.find(symbol); found != candles_.end()) {
            reply.body = found->second;
        } else {
            const std::string file = fixture("mexc_klines_" + symbol + ".json");
            if (!file.empty() && symbol.find('/') == std::string::npos) {
                reply.body = file;
            } else {
                reply.status = 400;
                reply.body = R"({"code":-1121,"msg":"Invalid symbol."})";
            }
        }
        return reply;
    }

    // When held lookups go: the arrival of the last awaited one, else 10 s after the first. Under the lock.
    std::chrono::steady_clock::time_point release_at() const {
        if (hold_until_ == 0 || candle_arrivals_.empty()) return {};
        if (candle_arrivals_.size() >= hold_until_) return candle_arrivals_[hold_until_ - 1];
        return candle_arrivals_.front() + std::chrono::seconds(10);
    }

    mutable std::mutex mutex_;
    std::size_t hold_until_ = 0;
    std::map<std::string, std::string> candles_;
    std::chrono::milliseconds candle_delay_{0};
    std::vector<std::chrono::steady_clock::time_point> candle_arrivals_;
    std::function<void()> on_candle_;
    // Last, so it stops before the state its handlers use goes.
    base::testing::HttpsServer server_;
};

// Local texts in these tests are UTC.
inline void use_utc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace veltrano_core::scanner::testing
