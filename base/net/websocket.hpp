#pragma once
// The websocket client over TLS ("wss" addresses), on Boost.Beast and OpenSSL.
//
// Always: the peer's certificate chain, its host name and SNI are checked; every connect step has a deadline; a
// message above the size cap ends the connection like a read error. Ping frames are answered by the client itself;
// `read` still reports every control frame (ping, pong) as a frame of its own, so a caller's idle limit counts them.
// The test seam (test_seam.hpp) sends a host to a loopback port and adds the test CA, as for the HTTP client.
//
// Use one `WebSocket` from one task: the runtime runs each task on a strand, and the client's reading coroutine runs
// on the same one. Dropping the `WebSocket` closes the connection.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/runtime.hpp"
#include "base/error.hpp"

namespace base::net {

struct WebSocketOptions {
    std::size_t max_message = std::size_t{1} << 20;  // bytes; a larger message ends the connection
    std::chrono::milliseconds step_timeout{10'000};  // each of: resolve and TCP connect, TLS handshake, websocket handshake
};

enum class FrameKind { text, binary, ping, pong, close };

struct WsFrame {
    FrameKind kind = FrameKind::text;
    std::string data;  // the message, the control frame's payload, or the close reason
};

class WebSocket {
public:
    // Opens a "wss://host[:port]/path" address: resolve, TCP connect, TLS handshake, websocket handshake.
    static async::Task<Result<WebSocket>> connect(std::string url, WebSocketOptions options = {});

    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    ~WebSocket();

    // The next frame. A close frame from the peer is a `close` frame; a dropped connection, a read failure or a
    // message above the cap is an error, and so is every read after the connection ended. Cancellation-safe: a read
    // that loses a race takes no frame.
    async::Task<Result<WsFrame>> read();

    // Sends one text frame.
    async::Task<Status> send_text(std::string text);
    // Sends one binary frame (test peers and tools; the feeds only send text).
    async::Task<Status> send_binary(std::string bytes);

    struct Impl;  // the connection's state, shared with its reading coroutine (websocket.cpp)

private:
    explicit WebSocket(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace base::net
