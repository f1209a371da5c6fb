#pragma once
// A fake exchange for tests: a real TLS websocket server on 127.0.0.1 (certificate from the test CA) that speaks one
// venue's public market-data protocol. It checks the request path, answers subscriptions and pings as the venue does,
// pushes book updates for the subscribed markets (MEXC's as protobuf frames encoded by protobufjs), and misbehaves on
// cue: silence, close frames, dropped connections, ping frames, malformed or oversized frames, refused connections.
// It runs on its own thread; every method is safe from the test's thread.
//
//   FakeVenue venue(VenueStyle::bybit);
//   venue.install_seam();                       // wss://stream.bybit.com/... now reaches it
//   ... start the feed ...
//   venue.wait_until([&] { return venue.sessions() == 1; });
//   EXPECT_EQ(venue.received(0), ...);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/https_server.hpp"
#include "base/testing/test_ca.hpp"

namespace veltrano::test_peers {

enum class VenueStyle { binance, bybit, mexc, gate, okx };

// Where the real venue listens: host, port and path of its websocket address.
struct VenueAddress {
    std::string host;
    std::uint16_t port = 443;
    std::string path;
};
VenueAddress address_of(VenueStyle style);

class FakeVenue {
public:
    explicit FakeVenue(VenueStyle style, const base::testing::TestCa& ca = base::testing::TestCa::trusted());
    ~FakeVenue();
    FakeVenue(const FakeVenue&) = delete;
    FakeVenue& operator=(const FakeVenue&) = delete;

    std::uint16_t port() const;
    // Routes the venue's host and port to this server and trusts the test CA (adds to the current seam).
    void install_seam() const;

    // --- behaviour, for the current and later connections ---
    // New TCP connections are closed before the TLS handshake.
    void set_refuse(bool refuse);
    // Nothing is answered or pushed (the connection stays open).
    void set_silent(bool silent);
    // Push the subscribed markets' books right after each subscription (on by default).
    void set_push_on_subscribe(bool push);
    // Push every subscribed market's book every period; zero stops it.
    void set_stream_every(std::chrono::milliseconds period);
    // The prices pushed for a market (the venue's own market name); 85.10 / 85.12 until set.
    void set_book(const std::string& market, double bid, double ask);
    // The same for an asset against USDT ("SOL"), under every spelling of its market the five exchanges use.
    void set_asset_book(const std::string& symbol, double bid, double ask);
    // Answers plain HTTPS requests (a REST interface on the websocket's own host and port, as Gate has) with the
    // handler, on keep-alive connections, instead of refusing them as bad paths. Of a reply only the status, body,
    // content type and headers are used.
    void set_rest(std::function<base::testing::Reply(const base::testing::ReceivedRequest&)> handler);

    // --- actions on the newest open connection ---
    void push_books();
    void send_text(std::string text);
    // One text message as `pieces` frames (a fragmented message), `apart` between them, as a slow link brings it.
    void send_text_in_pieces(std::string text, std::size_t pieces, std::chrono::milliseconds apart);
    void send_binary(std::string bytes);
    // A protobuf push for MEXC, encoded by protobufjs: channel, symbol (omitted when empty), send time, prices.
    std::string encode_mexc(const std::string& market, const std::string& bid, const std::string& ask,
                            bool with_symbol = true) const;
    void send_ping();
    void close(std::uint16_t code = 1000);
    void drop();
    void send_oversized(std::size_t bytes);

    // --- what happened ---
    std::size_t attempts() const;  // TCP connections accepted, refused ones included
    std::size_t sessions() const;  // websocket handshakes completed
    std::size_t open_sessions() const;
    // Text frames the client sent on one session, in order.
    std::vector<std::string> received(std::size_t session) const;
    // Markets the client subscribed on one session, in order.
    std::vector<std::string> subscribed(std::size_t session) const;
    // Request paths refused because they were not the venue's.
    std::vector<std::string> bad_paths() const;
    // Polls the predicate until it holds or the time is up.
    bool wait_until(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace veltrano::test_peers
