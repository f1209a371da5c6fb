#include "base/testing/https_server.hpp"
#include "base/testing/received_request.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/net/test_seam.hpp"

namespace base::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// ASCII-only lower-casing: bytes outside 'A'..'Z', non-ASCII ones included, pass through
// unchanged, so header names match regardless of ASCII case only.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Beast returns an empty reason for a code it does not know (299, say), and "Status" stands in so
// the status line still has a reason phrase.
std::string status_reason(int status) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return reason.empty() ? std::string("Status") : std::string(reason);
}

// The status line and headers of a reply written by hand, with its framing header ("Content-Length: 10").
std::string raw_head(const Reply& reply, std::string_view framing) {
    // Content-Type is written here even when empty, unlike the Beast-built reply at the end of
    // `serve`, which leaves it out.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + status_reason(reply.status) +
                       "\r\nContent-Type: " + reply.content_type + "\r\n" + std::string(framing) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

}  // namespace

// Splits the target at its first '?': "/a?b=1" gives path "/a" and query "b=1", while a target
// with no '?' keeps the whole target as path (substr with npos) and an empty query. Header values
// keep their case, and order and duplicates are kept.
ReceivedRequest received_request(const http::request<http::string_body>& message) {
    ReceivedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) request.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    request.body = message.body();
    return request;
}

// Linear scan in arrival order, so with a repeated header the first one wins; an absent header and
// an empty value both give "".
std::string ReceivedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return {};
}

// State shared by the test thread (route setup, `received`, `count`) and the server thread
// (`reply_for`); `mutex` guards `routes` and `received`.
struct HttpsServer::Impl {
    // `route`, `handle` and `sequence` each set only their own field, so one entry can hold all
    // three; `reply_for` takes the handler first, then the sequence, then the fixed reply.
    struct Route {
        std::optional<Reply> fixed;
        std::function<Reply(const ReceivedRequest&)> handler;
        std::vector<Reply> sequence;
        std::size_t next_in_sequence = 0;
    };

    std::vector<std::string> host_names;
    // Mutable so the const readers `received` and `count` can lock it.
    mutable std::mutex mutex;
    // Keyed by exact, case-sensitive method and path; the query is not part of the key.
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<ReceivedRequest> received;

    // Declared before the io_context so that it outlives every stream the context still owns at destruction.
    ssl::context tls{ssl::context::tls_server};
    asio::io_context context;
    // Port the OS assigned to the acceptor; the destructor also uses it to find this server's seam
    // routes.
    std::uint16_t port = 0;
    std::thread thread;

    // Records every request, unrouted ones included, before the lookup. A handler is copied out
    // and called after the lock is released, so it can call back into the server (`received`,
    // `route`) without deadlocking on the non-recursive mutex.
    Reply reply_for(const ReceivedRequest& request) {
        std::function<Reply(const ReceivedRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            received.push_back(request);
            auto found = routes.find({request.method, request.path});
            if (found == routes.end()) return Reply{.status = 404, .body = "not found", .content_type = "text/plain"};
            Route& route = found->second;
            if (route.handler) {
                handler = route.handler;
            } else if (!route.sequence.empty()) {
                // With three replies, requests 1, 2 and 3 get indexes 0, 1 and 2, and every later
                // one gets index 2 because min clamps to the last.
                const std::size_t index = std::min(route.next_in_sequence, route.sequence.size() - 1);
                ++route.next_in_sequence;
                return route.sequence[index];
            } else if (route.fixed) {
                return *route.fixed;
            } else {
                // Reached when `sequence` was given an empty vector and this key has neither a
                // handler nor a fixed reply.
                return Reply{.status = 404, .body = "not found", .content_type = "text/plain"};
            }
        }
        // A std::exception from the handler becomes a 500 whose body carries its message.
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return Reply{.status = 500, .body = std::string("test handler threw: ") + e.what(),
                         .content_type = "text/plain"};
        }
    }

    // Timer set to the largest time point, so only cancellation or the context's destruction ends
    // the wait.
    asio::awaitable<void> wait_forever() {
        asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::use_awaitable);
    }

    // One TLS session. The buffer outlives each loop pass, so bytes of a pipelined request read
    // along with the previous one are kept; a fresh parser is built per request because a parser
    // handles a single message.
    asio::awaitable<void> serve(tcp::socket socket) {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // 64 MiB, well above Beast's default request body limit of 1 MiB.
            parser.body_limit(64u << 20);
            // A read error, such as the client closing or the body limit being exceeded, throws
            // out of this coroutine and ends only this session.
            co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
            auto& message = parser.get();

            const ReceivedRequest request = received_request(message);
            const bool keep_alive = message.keep_alive();

            const Reply reply = reply_for(request);
            // Polled every millisecond through an awaited timer rather than a sleep, so the
            // context keeps serving other connections between polls.
            while (reply.hold_while && reply.hold_while()) {
                asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
                co_await timer.async_wait(asio::use_awaitable);
            }
            if (reply.delay.count() > 0) {
                asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
                co_await timer.async_wait(asio::use_awaitable);
            }
            // The reply kinds are tried in this order and the first one set wins: stall, close
            // without reply, declared length, chunked, endless, then the plain Beast reply. The
            // request has already been recorded by this point.
            if (reply.stall) {
                co_await wait_forever();
                co_return;
            }
            // Closes the TCP socket directly with no TLS shutdown, so the client sees the
            // connection drop without any response bytes.
            if (reply.close_without_reply) {
                beast::error_code ignored;
                stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
                stream.next_layer().socket().close(ignored);
                co_return;
            }
            // With declared_length 100 and a 10-byte body, the head announces 100, sends 10 bytes,
            // then shuts the socket with no TLS close_notify, so the client sees a cut-off body.
            // With stall_after_body it waits forever first. The connection is never reused.
            if (reply.declared_length) {
                const std::string head =
                    raw_head(reply, "Content-Length: " + std::to_string(*reply.declared_length));
                co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
                if (!reply.body.empty()) co_await asio::async_write(stream, asio::buffer(reply.body), asio::use_awaitable);
                if (reply.stall_after_body) co_await wait_forever();
                beast::error_code ignored;
                stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
                stream.next_layer().socket().close(ignored);
                co_return;
            }
            // Each chunk is its hex size, CRLF, the data, CRLF. A 10-byte body with chunked = 4
            // sends "4", "4" and "2" chunks and then the "0" terminator; an empty body sends only
            // the terminator. `continue` keeps the connection for the next request.
            if (reply.chunked > 0) {
                const std::string head = raw_head(reply, "Transfer-Encoding: chunked");
                co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
                for (std::size_t at = 0; at < reply.body.size(); at += reply.chunked) {
                    const std::string_view part = std::string_view(reply.body).substr(at, reply.chunked);
                    std::ostringstream size;
                    size << std::hex << part.size();
                    const std::string chunk = size.str() + "\r\n" + std::string(part) + "\r\n";
                    co_await asio::async_write(stream, asio::buffer(chunk), asio::use_awaitable);
                }
                co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
                if (!keep_alive) co_return;
                continue;
            }
            // Each chunk is 0x4000 = 16384 'x' bytes, matching its "4000" size line; the loop ends
            // only when a write throws or the context stops.
            if (reply.endless_body) {
                const std::string head = raw_head(reply, "Transfer-Encoding: chunked");
                co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
                const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
                for (;;) co_await asio::async_write(stream, asio::buffer(chunk), asio::use_awaitable);
            }

            // Answers in the request's HTTP version. The reason is set explicitly so unknown codes
            // still get "Status", and prepare_payload sets Content-Length from the body.
            http::response<http::string_body> response{static_cast<http::status>(reply.status), message.version()};
            response.reason(status_reason(reply.status));
            if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
            // insert rather than set, so a header name listed twice in the Reply goes out twice.
            for (const auto& [name, value] : reply.headers) response.insert(name, value);
            response.body() = reply.body;
            response.keep_alive(keep_alive);
            response.prepare_payload();
            co_await http::async_write(stream, response, asio::use_awaitable);
            // Only the TCP send and receive sides are shut down here; the socket itself is closed
            // when the stream is destroyed as the coroutine returns.
            if (!keep_alive) {
                beast::error_code ignored;
                stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
        }
    }

    // Each connection runs in its own detached coroutine, so a held, stalled or endless reply does
    // not stop new connections being accepted.
    asio::awaitable<void> accept(tcp::acceptor acceptor) {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            // A failed session (the client hung up, refused our certificate) ends only itself.
            asio::co_spawn(context, serve(std::move(socket)), asio::detached);
        }
    }
};

HttpsServer::HttpsServer(std::vector<std::string> host_names, const TestCa& ca) : impl_(std::make_unique<Impl>()) {
    impl_->host_names = std::move(host_names);
    const ServerCertificate certificate = ca.issue(impl_->host_names);
    impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    impl_->tls.use_certificate_chain(asio::buffer(certificate.cert_pem));
    impl_->tls.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);

    // Bound on the constructor's thread, so `port()` is known before the server thread starts.
    // Port 0 lets the OS pick a free one.
    tcp::acceptor acceptor(impl_->context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    impl_->port = acceptor.local_endpoint().port();
    asio::co_spawn(impl_->context, impl_->accept(std::move(acceptor)), asio::detached);
    // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
    // freed. When a handler throws, run() rethrows it and the loop calls run again; a normal
    // return means the context was stopped.
    impl_->thread = std::thread([impl = impl_.get()] {
        for (;;) {
            try {
                impl->context.run();
                return;
            } catch (...) {
                // A handler threw: keep serving the other connections.
            }
        }
    });
}

// Seam routes go first, then the context is stopped and the thread joined; the Impl is only
// destroyed after that, when impl_ goes.
HttpsServer::~HttpsServer() {
    // Drop this server's routes so that a later test cannot reach a closed port through them.
    if (auto seam = net::current_test_seam()) {
        // Matches on loopback_port only, so routes that other servers installed stay in the seam.
        std::erase_if(seam->routes, [&](const net::LoopbackRoute& route) { return route.loopback_port == impl_->port; });
        if (seam->routes.empty()) {
            net::clear_test_seam();
        } else {
            net::install_test_seam(std::move(*seam));
        }
    }
    // Stopping the context abandons stalled and endless replies at once; their sockets close as the context's
    // pending operations are destroyed with it.
    impl_->context.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t HttpsServer::port() const { return impl_->port; }

// Sets only the fixed reply, so a handler or non-empty sequence already on this key still takes
// precedence.
void HttpsServer::route(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}].fixed = std::move(reply);
}

void HttpsServer::handle(std::string method, std::string path, std::function<Reply(const ReceivedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}].handler = std::move(handler);
}

// Resets the position, so calling this again restarts from the first reply.
void HttpsServer::sequence(std::string method, std::string path, std::vector<Reply> replies) {
    std::lock_guard lock(impl_->mutex);
    auto& route = impl_->routes[{std::move(method), std::move(path)}];
    route.sequence = std::move(replies);
    route.next_in_sequence = 0;
}

// Returns a copy taken under the lock, so the caller can iterate it while new requests keep
// arriving.
std::vector<ReceivedRequest> HttpsServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Exact match on method and path; the query plays no part.
std::size_t HttpsServer::count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->received.begin(), impl_->received.end(),
                                                  [&](const ReceivedRequest& r) {
                                                      return r.method == method && r.path == path;
                                                  }));
}

// Starts from the current seam or an empty one. For two servers that both call install_seam(443),
// the later one's entry for "localhost":443 replaces the earlier one. extra_ca is set to the
// trusted CA's file even when this server's certificate came from the untrusted CA.
void HttpsServer::install_seam(std::uint16_t client_port) const {
    net::TestSeam seam = net::current_test_seam().value_or(net::TestSeam{});
    std::vector<std::string> names = impl_->host_names;
    names.push_back("localhost");
    names.push_back("127.0.0.1");
    for (const auto& name : names) {
        // A later server for the same name and port takes it over.
        std::erase_if(seam.routes, [&](const net::LoopbackRoute& route) {
            return route.host == name && route.port == client_port;
        });
        seam.routes.push_back(net::LoopbackRoute{name, client_port, impl_->port});
    }
    // Clients trust the trusted test CA only: a server signed by the untrusted CA must still be refused.
    seam.extra_ca = TestCa::trusted().ca_file();
    net::install_test_seam(std::move(seam));
}

}  // namespace base::testing
