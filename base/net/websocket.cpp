#include "base/net/websocket.hpp"

#include <charconv>
#include <exception>
#include <optional>
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/async/queue.hpp"
#include "base/log.hpp"
#include "base/net/test_seam.hpp"

namespace base::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view log_target = "base::net::websocket";

// Frames waiting for the caller; the reading coroutine waits when the caller falls this far behind.
constexpr std::size_t frame_queue_capacity = 64;

struct Address {
    std::string host;
    std::uint16_t port = 443;
    std::string target;  // path and query, at least "/"
};

Result<Address> parse_address(std::string_view url) {
    constexpr std::string_view scheme = "wss://";
    if (!url.starts_with(scheme)) return fail("unsupported websocket address (only wss:// is allowed)");
    std::string_view rest = url.substr(scheme.size());
    const auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    Address address;
    address.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (!address.target.starts_with("/")) address.target.insert(0, "/");
    if (const auto hash = address.target.find('#'); hash != std::string::npos) address.target.resize(hash);
    if (authority.find('@') != std::string_view::npos) return fail("websocket address with a user part");
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port_text = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (error != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
            return fail("invalid port in websocket address");
        }
        address.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return fail("websocket address without a host");
    address.host = std::string(authority);
    return address;
}

std::string describe(const beast::error_code& error) {
    if (error == websocket::error::message_too_big) return "message larger than the size cap";
    if (error == asio::error::eof || error == ssl::error::stream_truncated || error == asio::error::connection_reset ||
        error == asio::error::broken_pipe) {
        return "connection dropped without a close frame";
    }
    if (error == beast::error::timeout) return "timed out";
    return error.message();
}

}  // namespace

struct WebSocket::Impl {
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    Impl(async::Executor executor, ssl::context tls_context)
        : executor(executor), tls(std::move(tls_context)), ws(executor, tls) {}

    async::Executor executor;
    ssl::context tls;  // must outlive the stream
    Stream ws;
    std::optional<async::QueueReceiver<Result<WsFrame>>> frames;
    bool ended = false;  // a close frame or an error was handed out
};

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
    if (this != &other) {
        WebSocket dropped(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

WebSocket::~WebSocket() {
    if (!impl_) return;
    // Closing the socket ends the reading coroutine's pending read; it runs on the connection's strand.
    asio::dispatch(impl_->executor, [impl = impl_] {
        beast::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(impl->ws).socket().close(ignored);
    });
}

namespace {

// Reads messages until the connection ends and hands them to the caller in order; the last item is the close frame
// or the error that ended it.
//
// Every value handed to a co_await'ed call is named first and moved in: g++ 12 destroys temporaries (and by-value
// arguments copied from them) inside a co_await expression twice.
async::Task<void> read_frames(std::shared_ptr<WebSocket::Impl> impl, async::QueueSender<Result<WsFrame>> out,
                              std::size_t max_message) {
    // Messages are read in pieces so that the cap is ours: a message that grows past it ends the connection at once,
    // without waiting for the rest of it or for a closing handshake.
    constexpr std::size_t piece = 64 * 1024;
    try {
        beast::flat_buffer buffer;
        while (true) {
            auto [error, size] = co_await impl->ws.async_read_some(buffer, piece, use_tuple);
            if (error == websocket::error::closed) {
                const auto& reason = impl->ws.reason();
                Result<WsFrame> closed(WsFrame{FrameKind::close, std::string(reason.reason.c_str())});
                co_await out.send(std::move(closed));
                co_return;
            }
            if (!error && buffer.size() > max_message) error = websocket::error::message_too_big;
            if (error) {
                beast::error_code ignored;
                beast::get_lowest_layer(impl->ws).socket().close(ignored);
                Result<WsFrame> failed(fail("websocket read: " + describe(error)));
                co_await out.send(std::move(failed));
                co_return;
            }
            if (!impl->ws.is_message_done()) continue;
            WsFrame frame{impl->ws.got_text() ? FrameKind::text : FrameKind::binary,
                          beast::buffers_to_string(buffer.data())};
            buffer.clear();
            Result<WsFrame> item(std::move(frame));
            if (!co_await out.send(std::move(item))) co_return;  // the caller is gone
        }
    } catch (const std::exception& e) {
        log::warn(log_target, "websocket reader stopped: {}", e.what());
        out.try_send(Result<WsFrame>(fail(std::string("websocket reader stopped: ") + e.what())));
    }
}

}  // namespace

async::Task<Result<WebSocket>> WebSocket::connect(std::string url, WebSocketOptions options) {
    auto address = parse_address(url);
    if (!address) co_return fail(std::move(address).error());
    const std::string& host = address->host;
    const std::string where = host + ":" + std::to_string(address->port);

    // TLS: verify the chain against the system's CAs (and the test CA when a test installed one), and the host name.
    ssl::context tls(ssl::context::tls_client);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.set_verify_mode(ssl::verify_peer);
    beast::error_code error;
    tls.set_default_verify_paths(error);  // a machine without a CA store still works with the test CA
    std::string connect_host = host;
    std::string connect_port = std::to_string(address->port);
    if (auto seam = current_test_seam()) {
        for (const auto& route : seam->routes) {
            if (route.host == host && route.port == address->port) {
                connect_host = "127.0.0.1";
                connect_port = std::to_string(route.loopback_port);
            }
        }
        if (!seam->extra_ca.empty()) {
            tls.load_verify_file(seam->extra_ca.string(), error);
            if (error) co_return fail("loading the extra CA: " + error.message());
        }
    }

    const auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor, std::move(tls));
    auto& tcp_layer = beast::get_lowest_layer(impl->ws);

    // Resolve the name; the connect deadline below also bounds how long a connection attempt may take.
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(connect_host, connect_port, use_tuple);
    if (resolve_error) co_return fail("resolving " + host + ": " + describe(resolve_error));

    // TCP connect, within the step deadline.
    tcp_layer.expires_after(options.step_timeout);
    auto [connect_error, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
    if (connect_error) co_return fail("connecting to " + where + ": " + describe(connect_error));

    // SNI names the host we want, and the certificate must be for that name: both set before the handshake.
    if (!SSL_set_tlsext_host_name(impl->ws.next_layer().native_handle(), host.c_str())) {
        co_return fail("setting the TLS server name for " + host);
    }
    impl->ws.next_layer().set_verify_callback(ssl::host_name_verification(host));

    // TLS handshake, within the step deadline.
    tcp_layer.expires_after(options.step_timeout);
    auto [tls_error] = co_await impl->ws.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
    if (tls_error) co_return fail("TLS handshake with " + where + ": " + describe(tls_error));

    // The websocket stream keeps its own time limits from here on: turn off the TCP deadline, bound the opening and
    // closing handshakes, and leave silence to the caller's idle limit.
    tcp_layer.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.step_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    impl->ws.set_option(timeouts);
    // Our reader enforces the cap itself (see read_frames); Beast's own limit only backs it up.
    impl->ws.read_message_max(options.max_message + 128 * 1024);

    // Websocket handshake; the Host header carries the port only when it is not the default one.
    const std::string host_header = address->port == 443 ? host : where;
    auto [handshake_error] = co_await impl->ws.async_handshake(host_header, address->target, use_tuple);
    if (handshake_error) co_return fail("websocket handshake with " + where + ": " + describe(handshake_error));

    // From now on one coroutine reads; control frames are reported beside the messages (the stream answers pings
    // itself and completes no read for them).
    auto [sender, receiver] = async::make_queue<Result<WsFrame>>(frame_queue_capacity);
    impl->frames.emplace(std::move(receiver));
    impl->ws.control_callback([sender = sender](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) return;  // the read that ends reports it
        // Never waits: when the caller is this far behind, its idle limit is not running anyway.
        sender.try_send(Result<WsFrame>(
            WsFrame{kind == websocket::frame_type::ping ? FrameKind::ping : FrameKind::pong, std::string(payload)}));
    });
    asio::co_spawn(executor, read_frames(impl, std::move(sender), options.max_message), asio::detached);
    co_return WebSocket(std::move(impl));
}

async::Task<Result<WsFrame>> WebSocket::read() {
    if (!impl_ || impl_->ended || !impl_->frames) co_return fail("websocket read: connection ended");
    auto frame = co_await impl_->frames->recv();
    if (!frame) {
        impl_->ended = true;
        co_return fail("websocket read: connection ended");
    }
    if (!*frame || (*frame)->kind == FrameKind::close) impl_->ended = true;
    co_return std::move(*frame);
}

namespace {

async::Task<Status> write(const std::shared_ptr<WebSocket::Impl>& impl, std::string data, bool text) {
    if (!impl || impl->ended) co_return fail("websocket write: connection ended");
    impl->ws.text(text);
    auto [error, size] = co_await impl->ws.async_write(asio::buffer(data), use_tuple);
    if (error) co_return fail("websocket write: " + describe(error));
    co_return ok();
}

}  // namespace

async::Task<Status> WebSocket::send_text(std::string text) { co_return co_await write(impl_, std::move(text), true); }

async::Task<Status> WebSocket::send_binary(std::string bytes) {
    co_return co_await write(impl_, std::move(bytes), false);
}

}  // namespace base::net
