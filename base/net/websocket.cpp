#include "base/net/websocket.hpp"

#include <charconv>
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

#include "base/net/test_seam.hpp"
#include "base/net/trust_store.hpp"

namespace base::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Messages are read in pieces of at most this size, so that the cap is ours: a message that grows past it ends the
// connection at once, without waiting for the rest of it or for a closing handshake.
constexpr std::size_t read_piece = 64 * 1024;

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

    Impl(async::Executor executor, TlsContext tls_context, std::size_t max_message)
        : executor(executor), tls(std::move(tls_context)), ws(executor, *tls), max_message(max_message) {}

    async::Executor executor;
    TlsContext tls;  // shared by every connection; must outlive the stream
    Stream ws;
    std::size_t max_message;
    beast::flat_buffer buffer;  // the message being read; reused from one message to the next
    std::string close_reason;
    std::chrono::steady_clock::time_point last_received = std::chrono::steady_clock::now();
    bool ended = false;  // a close frame or an error was handed out, or `close` was called

    void close_socket() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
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
    // Closing the socket ends a pending read; it runs on the connection's strand.
    asio::dispatch(impl_->executor, [impl = impl_] { impl->close_socket(); });
}

namespace {

// The shared trust store, made on a blocking thread the first time: parsing the system's CA bundle must not hold up
// the runtime's workers.
async::Task<Result<TlsContext>> trust_for(std::filesystem::path extra_ca) {
    if (auto ready = ready_tls_client_context(extra_ca)) co_return ready;
    auto make = [extra_ca = std::move(extra_ca)] { return tls_client_context(extra_ca); };
    co_return co_await async::run_blocking(std::move(make));
}

}  // namespace

async::Task<Result<WebSocket>> WebSocket::connect(std::string url, WebSocketOptions options) {
    auto address = parse_address(url);
    if (!address) co_return fail(std::move(address).error());
    const std::string& host = address->host;
    const std::string where = host + ":" + std::to_string(address->port);

    std::string connect_host = host;
    std::string connect_port = std::to_string(address->port);
    std::filesystem::path extra_ca;
    if (auto seam = current_test_seam()) {
        for (const auto& route : seam->routes) {
            if (route.host == host && route.port == address->port) {
                connect_host = "127.0.0.1";
                connect_port = std::to_string(route.loopback_port);
            }
        }
        extra_ca = seam->extra_ca;
    }
    // TLS: the chain against the system's CAs (and the test CA when a test installed one), and the host name below.
    auto tls = co_await trust_for(std::move(extra_ca));
    if (!tls) co_return fail(std::move(tls).error());

    const auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor, std::move(*tls), options.max_message);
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
    // `read` enforces the cap itself; Beast's own limit only backs it up.
    impl->ws.read_message_max(options.max_message + 128 * 1024);

    // Websocket handshake; the Host header carries the port only when it is not the default one.
    const std::string host_header = address->port == 443 ? host : where;
    auto [handshake_error] = co_await impl->ws.async_handshake(host_header, address->target, use_tuple);
    if (handshake_error) co_return fail("websocket handshake with " + where + ": " + describe(handshake_error));

    // Control frames complete no read (the stream answers pings itself) but still count as traffic. The callback runs
    // inside a read, on the strand; a raw pointer is enough, the stream that holds the callback lives in `impl`.
    impl->ws.control_callback([raw = impl.get()](websocket::frame_type, beast::string_view) {
        raw->last_received = std::chrono::steady_clock::now();
    });
    impl->last_received = std::chrono::steady_clock::now();
    co_return WebSocket(std::move(impl));
}

async::Task<Result<WsMessage>> WebSocket::read() {
    if (!impl_ || impl_->ended) co_return fail("websocket read: connection ended");
    Impl& impl = *impl_;
    impl.buffer.clear();
    while (true) {
        auto [error, size] = co_await impl.ws.async_read_some(impl.buffer, read_piece, use_tuple);
        if (impl.ended) co_return fail("websocket read: connection ended");  // closed here meanwhile
        if (error == websocket::error::closed) {
            impl.ended = true;
            impl.last_received = std::chrono::steady_clock::now();
            impl.close_reason = impl.ws.reason().reason.c_str();
            co_return WsMessage{FrameKind::close, impl.close_reason};
        }
        if (!error && impl.buffer.size() > impl.max_message) error = websocket::error::message_too_big;
        if (error) {
            impl.ended = true;
            impl.close_socket();
            co_return fail("websocket read: " + describe(error));
        }
        // Every piece counts, not only a message's end: a large message that takes longer than an idle limit to
        // arrive comes over a live connection.
        impl.last_received = std::chrono::steady_clock::now();
        if (!impl.ws.is_message_done()) continue;
        const auto bytes = impl.buffer.cdata();
        co_return WsMessage{impl.ws.got_text() ? FrameKind::text : FrameKind::binary,
                            std::string_view(static_cast<const char*>(bytes.data()), bytes.size())};
    }
}

std::chrono::steady_clock::time_point WebSocket::last_received() const {
    return impl_ ? impl_->last_received : std::chrono::steady_clock::time_point{};
}

void WebSocket::close() {
    if (!impl_ || impl_->ended) return;
    impl_->ended = true;
    impl_->close_socket();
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
