#pragma once
// The websocket client over TLS ("wss" addresses), on Boost.Beast and OpenSSL.
//
// Always: the peer's certificate chain, its host name and SNI are checked against the process's shared trust store
// (trust_store.hpp); every connect step has a deadline; a message above the size cap ends the connection like a read
// error. Ping frames are answered by the client itself while a read is pending; every frame received, control frames
// included, and every piece of a message as it arrives, moves `last_received`, so that a caller's idle limit counts
// them.
// The test seam (test_seam.hpp) sends a host to a loopback port and adds the test CA, as for the HTTP client.
//
// One reader and one writer may use a `WebSocket` at the same time, both on the task's strand (the runtime runs each
// task on one). Reading costs no allocation once the buffer has grown to the largest message. Dropping the
// `WebSocket` closes the connection.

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

enum class FrameKind { text, binary, close };

// One message, or the peer's close frame with its reason. `data` points into the connection's buffer and stays valid
// until the next `read`.
struct WsMessage {
    FrameKind kind = FrameKind::text;
    std::string_view data;
};

class WebSocket {
public:
    // Opens a "wss://host[:port]/path" address: resolve, TCP connect, TLS handshake, websocket handshake.
    static async::Task<Result<WebSocket>> connect(std::string url, WebSocketOptions options = {});

    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    ~WebSocket();

    // The next message. A close frame from the peer is a `close` message; a dropped connection, a read failure or a
    // message above the cap is an error, and so is every read after the connection ended (or was closed here).
    async::Task<Result<WsMessage>> read();

    // When the last frame of any kind arrived; the instant the connection opened before the first.
    std::chrono::steady_clock::time_point last_received() const;

    // Ends the connection now, without a closing handshake: a pending read ends with an error.
    void close();

    // Sends one text frame.
    async::Task<Status> send_text(std::string text);
    // Sends one binary frame (test peers and tools; the feeds only send text).
    async::Task<Status> send_binary(std::string bytes);

    struct Impl;  // the connection's state (websocket.cpp)

private:
    explicit WebSocket(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace base::net
