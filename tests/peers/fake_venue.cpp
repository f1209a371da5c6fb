#include "tests/peers/fake_venue.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "base/net/test_seam.hpp"
#include "base/numbers.hpp"
#include "base/testing/received_request.hpp"

// Passed to posix_spawnp so the node child inherits this process's environment.
extern char** environ;

namespace veltrano::test_peers {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;

// Each co_await with this token yields a tuple whose first element is the error instead of
// throwing, so every loop below checks the error and stops itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Wall-clock milliseconds since the epoch, used as the timestamps inside venue messages; Gate's
// seconds field is this divided by 1000.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ASCII-only upper-casing: subtracting 32 maps 'a' (97) to 'A' (65); other bytes are left alone.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// protobufjs in a node process of its own, fed one push per line (tests/peers/mexc_encoder.mjs).
class MexcEncoder {
public:
    // Two pipes: the child reads its stdin from to_child and writes its stdout to from_child. The
    // child closes the parent's ends, and the parent closes the child's ends after the spawn, so
    // each side sees end-of-file when the other closes. Throws when a pipe or the spawn fails.
    MexcEncoder() {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const std::string script = std::string(VELTRANO_SOURCE_DIR) + "/tests/peers/mexc_encoder.mjs";
        char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), nullptr};
        // posix_spawnp looks "node" up on PATH; the script path comes from the VELTRANO_SOURCE_DIR
        // build definition.
        const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (spawned != 0) throw std::runtime_error("cannot start node for the MEXC encoder");
        // in_ writes requests to the child and out_ reads its answers, both as buffered stdio
        // streams over the parent's pipe ends.
        in_ = fdopen(to_child[1], "w");
        out_ = fdopen(from_child[0], "r");
    }
    // Closing in_ ends node's stdin; SIGTERM then ends it if it is still running, and waitpid
    // reaps it so no zombie is left behind.
    ~MexcEncoder() {
        if (in_) fclose(in_);
        if (out_) fclose(out_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // One request and one answer in lockstep under mutex_, so callers on the io thread and the
    // test thread cannot interleave lines. The JSON goes out as one line, and the child answers
    // with one line of hex. For example, "0aff" gives the bytes 0x0a and 0xff. Reading stops at
    // the newline or at end-of-file. An odd trailing hex digit is dropped.
    std::string encode(const Json& fields) {
        std::lock_guard lock(mutex_);
        const std::string line = fields.dump() + "\n";
        fwrite(line.data(), 1, line.size(), in_);
        // Without the flush the line could sit in stdio's buffer, and the fgetc loop below would
        // wait for an answer to a request node never got.
        fflush(in_);
        std::string hex;
        int c;
        while ((c = fgetc(out_)) != EOF && c != '\n') hex.push_back(static_cast<char>(c));
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

private:
    std::mutex mutex_;
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// One queued action on a websocket, carried out by write_all. `data` is the payload for text,
// binary and text_in_pieces, and `code` is the close code for close.
struct Out {
    enum class Kind { text, binary, ping, close, drop, text_in_pieces } kind = Kind::text;
    std::string data;
    std::uint16_t code = 1000;
    std::size_t pieces = 1;             // text_in_pieces: frames of one message
    std::chrono::milliseconds apart{};  // text_in_pieces: the pause between them
};

}  // namespace

// The real host, port and websocket path each style is dialled at. install_seam routes that host
// and port to this server's loopback port, and serve upgrades only at `path`.
VenueAddress address_of(VenueStyle style) {
    switch (style) {
        case VenueStyle::binance: return {"stream.binance.com", 9443, "/ws"};
        case VenueStyle::bybit: return {"stream.bybit.com", 443, "/v5/public/spot"};
        case VenueStyle::mexc: return {"wbs-api.mexc.com", 443, "/ws"};
        case VenueStyle::gate: return {"api.gateio.ws", 443, "/ws/v4/"};
        case VenueStyle::okx: return {"ws.okx.com", 8443, "/ws/v5/public"};
    }
    return {};
}

struct FakeVenue::Impl : std::enable_shared_from_this<FakeVenue::Impl> {
    using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // One accepted websocket session, touched only on the io thread. `index` is its slot in
    // `received` and `subscribed`, and `open` turns false when its read loop ends. `writing` is
    // true while a write_all coroutine is draining `outbox`. `markets` is what stream_books and
    // push_books push.
    struct Conn {
        explicit Conn(Ws stream) : ws(std::move(stream)) {}
        Ws ws;
        std::size_t index = 0;
        bool open = true;
        bool writing = false;
        std::deque<Out> outbox;
        std::vector<std::string> markets;  // subscribed, in order
    };

    VenueStyle style;
    VenueAddress address;
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;  // guards the records and settings below
    // Counts every accepted TCP connection, refused ones included.
    std::size_t attempts = 0;
    // One list per websocket session, indexed by Conn::index, holding the client's texts in
    // arrival order; sessions are never removed, so indexes stay stable.
    std::vector<std::vector<std::string>> received;
    std::vector<std::vector<std::string>> subscribed;
    // Targets of requests answered with 404: upgrades at a wrong path, or plain requests when no
    // REST handler is set.
    std::vector<std::string> bad_paths;
    std::size_t open_count = 0;
    // When set, serve closes each new socket before the TLS handshake.
    bool refuse = false;
    // When set, client texts are still recorded, but no replies and no timed pushes are sent.
    bool silent = false;
    bool push_on_subscribe = true;
    // Zero turns periodic pushes off; stream_books reads it again on every tick.
    std::chrono::milliseconds stream_every{0};
    // Bid and ask per market, keyed by the exact market text a client subscribed with.
    std::map<std::string, std::pair<double, double>> books;
    std::function<base::testing::Reply(const base::testing::ReceivedRequest&)> rest;

    std::vector<std::shared_ptr<Conn>> conns;  // io thread only
    std::unique_ptr<MexcEncoder> mexc;         // io thread or encode_mexc (locked inside)
    std::mutex mexc_mutex;

    // Starts the node child on first use, from whichever thread asks first, and starts it only
    // once. The reference stays valid after the lock is released, and encode takes its own lock.
    MexcEncoder& encoder() {
        std::lock_guard lock(mexc_mutex);
        if (!mexc) mexc = std::make_unique<MexcEncoder>();
        return *mexc;
    }

    // --- the venue's texts ---

    std::string book_message(const std::string& market) {
        // Markets with no book set are quoted at these defaults. The lock covers only the lookup,
        // so the node round trip for MEXC is made without holding `mutex`.
        double bid = 85.10, ask = 85.12;
        {
            std::lock_guard lock(mutex);
            if (auto found = books.find(market); found != books.end()) std::tie(bid, ask) = found->second;
        }
        // Only the prices and timestamps vary; quantities and sequence numbers are fixed in each
        // style's message shape.
        const std::string b = base::format_shortest(bid), a = base::format_shortest(ask);
        const std::string ms = std::to_string(now_ms());
        switch (style) {
            case VenueStyle::binance:
                return R"({"u":400900217,"s":")" + market + R"(","b":")" + b + R"(","B":"31.2","a":")" + a +
                       R"(","A":"40.6"})";
            case VenueStyle::bybit:
                return R"({"topic":"orderbook.1.)" + market + R"(","ts":)" + ms + R"(,"type":"snapshot","data":{"s":")" +
                       market + R"(","b":[[")" + b + R"(","2.5"]],"a":[[")" + a + R"(","1.5"]],"u":1,"seq":2},"cts":)" +
                       ms + "}";
            case VenueStyle::gate:
                return R"({"time":)" + std::to_string(now_ms() / 1000) + R"(,"time_ms":)" + ms +
                       R"(,"channel":"spot.book_ticker","event":"update","result":{"t":)" + ms + R"(,"u":1,"s":")" +
                       market + R"(","b":")" + b + R"(","B":"12","a":")" + a + R"(","A":"4"}})";
            case VenueStyle::okx:
                return R"({"arg":{"channel":"bbo-tbt","instId":")" + market + R"("},"data":[{"asks":[[")" + a +
                       R"(","4","0","2"]],"bids":[[")" + b + R"(","12","0","3"]],"ts":")" + ms + R"(","seqId":1}]})";
            case VenueStyle::mexc:
                // MEXC's push is protobuf bytes from the node child, which is why book_out sends
                // it as a binary message.
                return encoder().encode(Json{{"channel", "spot@public.aggre.bookTicker.v3.api.pb@10ms@" + market},
                                             {"symbol", market},
                                             {"sendTime", ms},
                                             {"publicAggreBookTicker", {{"bidPrice", b}, {"bidQuantity", "1"},
                                                                        {"askPrice", a}, {"askQuantity", "1"}}}});
        }
        // Reached only by a VenueStyle value outside the cases above; gives an empty message.
        return {};
    }

    // Reads a client text the way the venue would: subscriptions (markets, acknowledgement) and pings (reply).
    void on_text(const std::shared_ptr<Conn>& conn, const std::string& text) {
        std::vector<std::string> markets;
        std::optional<std::string> reply;
        // Parsing with exceptions off gives a discarded value for text that is not JSON. The
        // is_object checks below then reject it, which is how OKX's bare "ping" is left to its own
        // text comparison.
        const Json message = Json::parse(text, nullptr, false);
        // Keeps the string items of an array and skips everything else; anything but an array
        // gives an empty list.
        const auto strings = [](const Json& list) {
            std::vector<std::string> out;
            if (list.is_array()) {
                for (const auto& item : list) {
                    if (item.is_string()) out.push_back(item.get<std::string>());
                }
            }
            return out;
        };
        switch (style) {
            case VenueStyle::binance:
                if (message.is_object() && message.value("method", "") == "SUBSCRIBE") {
                    for (const auto& stream : strings(message.value("params", Json()))) {
                        // Binance stream names become markets by cutting at '@' and upper-casing,
                        // e.g. "solusdt@bookTicker" gives "SOLUSDT". A name without '@' is kept
                        // whole, because find returns npos.
                        markets.push_back(upper(stream.substr(0, stream.find('@'))));
                    }
                    // Echoes the request's id, or 0 when it has none.
                    reply = R"({"result":null,"id":)" + message.value("id", Json(0)).dump() + "}";
                }
                break;
            case VenueStyle::bybit:
                if (message.is_object() && message.value("op", "") == "subscribe") {
                    for (const auto& topic : strings(message.value("args", Json()))) {
                        // Twelve is the length of "orderbook.1.", so "orderbook.1.SOLUSDT" gives
                        // "SOLUSDT"; other topics are ignored.
                        if (topic.starts_with("orderbook.1.")) markets.push_back(topic.substr(12));
                    }
                    reply = R"({"success":true,"ret_msg":"","conn_id":"fake-conn","req_id":"","op":"subscribe"})";
                } else if (message.is_object() && message.value("op", "") == "ping") {
                    reply = R"({"success":true,"ret_msg":"pong","conn_id":"fake-conn","req_id":"","op":"ping"})";
                }
                break;
            case VenueStyle::gate: {
                // value() is read only on an object; any other message leaves the channel empty
                // and matches neither branch.
                const std::string channel = message.is_object() ? message.value("channel", "") : "";
                const std::string seconds = std::to_string(now_ms() / 1000), ms = std::to_string(now_ms());
                if (channel == "spot.book_ticker" && message.value("event", "") == "subscribe") {
                    markets = strings(message.value("payload", Json()));
                    reply = R"({"time":)" + seconds + R"(,"time_ms":)" + ms +
                            R"(,"channel":"spot.book_ticker","event":"subscribe","payload":)" +
                            message.value("payload", Json()).dump() + R"(,"result":{"status":"success"}})";
                } else if (channel == "spot.ping") {
                    reply = R"({"time":)" + seconds + R"(,"time_ms":)" + ms +
                            R"(,"channel":"spot.pong","event":"","result":null})";
                }
                break;
            }
            case VenueStyle::okx:
                if (text == "ping") {
                    reply = "pong";
                } else if (message.is_object() && message.value("op", "") == "subscribe") {
                    const Json args = message.value("args", Json());
                    if (args.is_array()) {
                        for (const auto& arg : args) {
                            if (arg.is_object() && arg.value("channel", "") == "bbo-tbt") {
                                markets.push_back(arg.value("instId", ""));
                                // Only bbo-tbt arguments are taken. The reply is overwritten for
                                // each one, so a subscribe naming several sends a single
                                // acknowledgement, for the last.
                                reply = R"({"event":"subscribe","arg":)" + arg.dump() + R"(,"connId":"fake-conn"})";
                            }
                        }
                    }
                }
                break;
            case VenueStyle::mexc:
                if (message.is_object() && message.value("method", "") == "SUBSCRIPTION") {
                    for (const auto& channel : strings(message.value("params", Json()))) {
                        // The market is the text after the last '@'. Without '@', rfind's npos
                        // plus one wraps to 0 and the whole channel is taken. As with OKX, only
                        // the last channel's acknowledgement is sent.
                        markets.push_back(channel.substr(channel.rfind('@') + 1));
                        reply = R"({"id":0,"code":0,"msg":")" + channel + R"("})";
                    }
                } else if (message.is_object() && message.value("method", "") == "PING") {
                    reply = R"({"id":0,"code":0,"msg":"PONG"})";
                }
                break;
        }
        // Recording happens before the silent check, so a silent venue still shows what the client
        // sent and subscribed to. Both flags are copied so the sends below run without the lock.
        bool quiet, push;
        {
            std::lock_guard lock(mutex);
            received[conn->index].push_back(text);
            for (const auto& market : markets) subscribed[conn->index].push_back(market);
            quiet = silent;
            push = push_on_subscribe;
        }
        // Conn::markets is io-thread state, kept outside the lock; stream_books and push_books
        // read it.
        for (const auto& market : markets) conn->markets.push_back(market);
        if (quiet) return;
        if (reply) enqueue(conn, Out{Out::Kind::text, *reply});
        // Enqueued after the acknowledgement, so a client sees its subscription confirmed before
        // the first book.
        if (push) {
            for (const auto& market : markets) enqueue(conn, book_out(market));
        }
    }

    Out book_out(const std::string& market) {
        return Out{style == VenueStyle::mexc ? Out::Kind::binary : Out::Kind::text, book_message(market)};
    }

    // --- writing, one operation at a time per connection ---

    void enqueue(const std::shared_ptr<Conn>& conn, Out out) {
        if (!conn->open) return;
        conn->outbox.push_back(std::move(out));
        if (conn->writing) return;
        conn->writing = true;
        asio::co_spawn(io, write_all(conn), asio::detached);
    }

    // Drains the outbox first in, first out. On the first write error it stops and leaves the rest
    // queued. Clearing `writing` at the end lets the next enqueue start a new drain.
    asio::awaitable<void> write_all(std::shared_ptr<Conn> conn) {
        while (!conn->outbox.empty() && conn->open) {
            Out out = std::move(conn->outbox.front());
            conn->outbox.pop_front();
            beast::error_code error;
            switch (out.kind) {
                case Out::Kind::text:
                case Out::Kind::binary:
                    // Sets the frame opcode for this message: text, or binary for MEXC books and
                    // send_binary.
                    conn->ws.text(out.kind == Out::Kind::text);
                    std::tie(error, std::ignore) = co_await conn->ws.async_write(asio::buffer(out.data), use_tuple);
                    break;
                case Out::Kind::text_in_pieces: {
                    conn->ws.text(true);
                    // Ceiling division, so the pieces cover the whole text: 10 bytes in 3 pieces
                    // gives size 4 and frames of 4, 4 and 2 bytes. `pieces` is at least 1 when it
                    // comes from send_text_in_pieces.
                    const std::size_t size = (out.data.size() + out.pieces - 1) / out.pieces;
                    asio::steady_timer pause(io);
                    for (std::size_t at = 0; at < out.data.size() && !error && conn->open; at += size) {
                        if (at > 0) {
                            pause.expires_after(out.apart);
                            co_await pause.async_wait(use_tuple);
                        }
                        // Only the frame that reaches the end is marked final, so the client must
                        // join the continuation frames into one message; the pause between them
                        // tests that it waits.
                        const bool last = at + size >= out.data.size();
                        std::tie(error, std::ignore) = co_await conn->ws.async_write_some(
                            last, asio::buffer(out.data.data() + at, std::min(size, out.data.size() - at)), use_tuple);
                    }
                    break;
                }
                case Out::Kind::ping:
                    std::tie(error) = co_await conn->ws.async_ping({}, use_tuple);
                    break;
                case Out::Kind::close:
                    std::tie(error) = co_await conn->ws.async_close(websocket::close_reason(out.code), use_tuple);
                    break;
                case Out::Kind::drop:
                    // Closes the TCP socket with no websocket close handshake, so the client sees
                    // the connection lost rather than closed.
                    beast::get_lowest_layer(conn->ws).socket().close(error);
                    break;
            }
            if (error) break;
        }
        conn->writing = false;
    }

    // `conns` is never pruned, so it is scanned from the newest back to the first still-open
    // session; returns null when none is open.
    std::shared_ptr<Conn> newest_open() {
        for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
            if ((*it)->open) return *it;
        }
        return nullptr;
    }

    // Test-thread calls reach connections only through this post, because `conns` and Conn are
    // io-thread state. If no session is open when the post runs, the action is silently skipped.
    void on_newest(std::function<void(Impl&, const std::shared_ptr<Conn>&)> action) {
        asio::post(io, [self = this, action = std::move(action)] {
            if (auto conn = self->newest_open()) action(*self, conn);
        });
    }

    // --- serving ---

    asio::awaitable<void> stream_books(std::shared_ptr<Conn> conn) {
        asio::steady_timer timer(io);
        while (conn->open) {
            std::chrono::milliseconds period;
            bool quiet;
            {
                std::lock_guard lock(mutex);
                period = stream_every;
                quiet = silent;
            }
            timer.expires_after(period.count() > 0 ? period : std::chrono::milliseconds(20));
            co_await timer.async_wait(use_tuple);
            if (period.count() > 0 && !quiet && conn->open) {
                for (const auto& market : conn->markets) enqueue(conn, book_out(market));
            }
        }
    }

    // Gives the test's handler the request in its own form. A handler that throws becomes a 500
    // "handler failed". The reply's status number is cast straight to an HTTP status, keep-alive
    // follows the request, and prepare_payload sets the body length.
    static http::response<http::string_body> rest_response(
        const http::request<http::string_body>& request,
        const std::function<base::testing::Reply(const base::testing::ReceivedRequest&)>& answer) {
        const auto received = base::testing::received_request(request);
        base::testing::Reply reply;
        try {
            reply = answer(received);
        } catch (...) {
            reply = {.status = 500, .body = "handler failed"};
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
        response.set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.body() = std::move(reply.body);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        return response;
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        bool refused;
        {
            std::lock_guard lock(mutex);
            // Counted before the refuse check, so attempts() also sees refused connections.
            ++attempts;
            refused = refuse;
        }
        if (refused) {
            beast::error_code ignored;
            socket.close(ignored);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        // One 10-second deadline for the TLS handshake and the first request together.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
        auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
        if (handshake_error) co_return;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        while (true) {
            request = {};
            auto [read_error, ignored_size] = co_await http::async_read(stream, buffer, request, use_tuple);
            if (read_error) co_return;
            // Only an upgrade at the venue's exact path becomes a websocket. A plain request with
            // a handler set is answered, and the loop waits for the next request on the same
            // connection.
            if (websocket::is_upgrade(request) && request.target() == address.path) break;
            std::function<base::testing::Reply(const base::testing::ReceivedRequest&)> answer;
            {
                std::lock_guard lock(mutex);
                if (!websocket::is_upgrade(request)) answer = rest;
                if (!answer) bad_paths.push_back(std::string(request.target()));
            }
            // Upgrades at a wrong path, and plain requests with no handler, get one 404 and the
            // connection ends.
            if (!answer) {
                http::response<http::string_body> response{http::status::not_found, request.version()};
                response.body() = "not found";
                response.prepare_payload();
                co_await http::async_write(stream, response, use_tuple);
                co_return;
            }
            auto response = rest_response(request, answer);
            auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
            if (write_error || !request.keep_alive()) co_return;
            // A kept-alive connection gets 30 seconds to send its next request.
            beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        }
        // The websocket session has no tcp_stream deadline; it lasts until the client goes, a
        // close, a drop or io.stop.
        beast::get_lowest_layer(stream).expires_never();
        auto conn = std::make_shared<Conn>(Ws(std::move(stream)));
        // Incoming messages may be up to 64 MiB (64 << 20 bytes).
        conn->ws.read_message_max(64u << 20);
        // The upgrade request already read above is handed to the accept, so it is not read a
        // second time.
        auto [accept_error] = co_await conn->ws.async_accept(request, use_tuple);
        if (accept_error) co_return;
        {
            std::lock_guard lock(mutex);
            // The session's index and its two record slots are created together under the lock, so
            // received and subscribed always have the same length and sessions() counts this
            // session.
            conn->index = received.size();
            received.emplace_back();
            subscribed.emplace_back();
            ++open_count;
        }
        conns.push_back(conn);
        asio::co_spawn(io, stream_books(conn), asio::detached);

        beast::flat_buffer frames;
        while (true) {
            auto [error, size] = co_await conn->ws.async_read(frames, use_tuple);
            if (error) break;
            // Only text messages are handed to on_text; binary messages from the client are read
            // and ignored.
            if (conn->ws.got_text()) on_text(conn, beast::buffers_to_string(frames.data()));
            frames.consume(size);
        }
        // Also stops this session's stream_books and write_all at their next check, and
        // newest_open passes over it from now on.
        conn->open = false;
        std::lock_guard lock(mutex);
        --open_count;
    }

    asio::awaitable<void> accept_loop() {
        while (true) {
            // Each accepted socket is served by its own coroutine, so a slow handshake does not
            // hold up later connections; an accept error ends the loop.
            auto [error, socket] = co_await acceptor.async_accept(use_tuple);
            if (error) co_return;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

FakeVenue::FakeVenue(VenueStyle style, const base::testing::TestCa& ca) : impl_(std::make_shared<Impl>()) {
    impl_->style = style;
    impl_->address = address_of(style);
    // The certificate names the real exchange host, so a client that checks the host name it
    // dialled, routed here by install_seam, accepts it.
    const auto certificate = ca.issue({impl_->address.host});
    impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    impl_->tls.use_certificate_chain(asio::buffer(certificate.cert_pem));
    impl_->tls.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
    // Port 0 lets the system pick a free loopback port, which port() reports. Listening begins
    // before the thread starts, so the port can be used as soon as the constructor returns.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // MEXC pushes need node with protobufjs: start it now, so that its start-up never delays the first push.
    if (style == VenueStyle::mexc) encode_mexc("WARMUP", "1", "2");
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    // io.run keeps going while accept_loop waits for connections, and returns once io.stop is
    // called. When a handler throws, run is entered again and the rest of the work goes on.
    impl_->thread = std::thread([impl = impl_.get()] {
        // A scripted peer must not take the test process down: a handler that throws is skipped.
        while (true) {
            try {
                impl->io.run();
                return;
            } catch (...) {
            }
        }
    });
}

// The io thread is stopped and joined first, so `conns`, which is io-thread state, is cleared here
// with no other thread touching it.
FakeVenue::~FakeVenue() {
    impl_->io.stop();
    impl_->thread.join();
    // Connections and coroutines go with the context; the encoder process ends with its object.
    impl_->conns.clear();
}

std::uint16_t FakeVenue::port() const { return impl_->acceptor.local_endpoint().port(); }

// Replaces any earlier route for the same host and port and keeps the others, so several fake
// venues can be installed side by side. The extra trust file comes from TestCa::trusted().
void FakeVenue::install_seam() const {
    base::net::TestSeam seam = base::net::current_test_seam().value_or(base::net::TestSeam{});
    std::erase_if(seam.routes, [&](const base::net::LoopbackRoute& route) {
        return route.host == impl_->address.host && route.port == impl_->address.port;
    });
    seam.routes.push_back(base::net::LoopbackRoute{impl_->address.host, impl_->address.port, port()});
    seam.extra_ca = base::testing::TestCa::trusted().ca_file();
    base::net::install_test_seam(std::move(seam));
}

// The settings below apply from the next connection, message or tick that reads them.
void FakeVenue::set_refuse(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse = refuse;
}
void FakeVenue::set_silent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}
void FakeVenue::set_push_on_subscribe(bool push) {
    std::lock_guard lock(impl_->mutex);
    impl_->push_on_subscribe = push;
}
void FakeVenue::set_stream_every(std::chrono::milliseconds period) {
    std::lock_guard lock(impl_->mutex);
    impl_->stream_every = period;
}
void FakeVenue::set_book(const std::string& market, double bid, double ask) {
    std::lock_guard lock(impl_->mutex);
    impl_->books[market] = {bid, ask};
}

// Writes one symbol's book under four spellings, so each style's market naming finds it: "SOL"
// gives "SOLUSDT", "solusdt", "SOL_USDT" and "SOL-USDT".
void FakeVenue::set_asset_book(const std::string& symbol, double bid, double ask) {
    std::string lower = symbol;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& market : {symbol + "USDT", lower + "usdt", symbol + "_USDT", symbol + "-USDT"})
        set_book(market, bid, ask);
}

void FakeVenue::set_rest(std::function<base::testing::Reply(const base::testing::ReceivedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->rest = std::move(handler);
}

// One push for each of the newest session's subscribed markets, whatever silent and stream_every
// say.
void FakeVenue::push_books() {
    impl_->on_newest([](Impl& impl, const auto& conn) {
        for (const auto& market : conn->markets) impl.enqueue(conn, impl.book_out(market));
    });
}
void FakeVenue::send_text(std::string text) {
    impl_->on_newest([text = std::move(text)](Impl& impl, const auto& conn) { impl.enqueue(conn, Out{Out::Kind::text, text}); });
}
void FakeVenue::send_text_in_pieces(std::string text, std::size_t pieces, std::chrono::milliseconds apart) {
    impl_->on_newest([text = std::move(text), pieces, apart](Impl& impl, const auto& conn) {
        // Clamped to at least one piece, which keeps write_all's ceiling division from dividing by
        // zero.
        impl.enqueue(conn, Out{Out::Kind::text_in_pieces, text, 1000, std::max<std::size_t>(pieces, 1), apart});
    });
}
void FakeVenue::send_binary(std::string bytes) {
    impl_->on_newest(
        [bytes = std::move(bytes)](Impl& impl, const auto& conn) { impl.enqueue(conn, Out{Out::Kind::binary, bytes}); });
}
// A MEXC push with no quantities. The symbol field is added only when asked, so tests can produce
// pushes that lack it. The constructor calls this once to start node early.
std::string FakeVenue::encode_mexc(const std::string& market, const std::string& bid, const std::string& ask,
                                   bool with_symbol) const {
    Json fields{{"channel", "spot@public.aggre.bookTicker.v3.api.pb@10ms@" + market},
                {"sendTime", std::to_string(now_ms())},
                {"publicAggreBookTicker", {{"bidPrice", bid}, {"askPrice", ask}}}};
    if (with_symbol) fields["symbol"] = market;
    return impl_->encoder().encode(fields);
}
void FakeVenue::send_ping() {
    impl_->on_newest([](Impl& impl, const auto& conn) { impl.enqueue(conn, Out{Out::Kind::ping, {}}); });
}
void FakeVenue::close(std::uint16_t code) {
    impl_->on_newest([code](Impl& impl, const auto& conn) { impl.enqueue(conn, Out{Out::Kind::close, {}, code}); });
}
void FakeVenue::drop() {
    impl_->on_newest([](Impl& impl, const auto& conn) { impl.enqueue(conn, Out{Out::Kind::drop, {}}); });
}
// One text message of `bytes` 'x' characters, for checking the client's limit on message size.
void FakeVenue::send_oversized(std::size_t bytes) {
    impl_->on_newest(
        [bytes](Impl& impl, const auto& conn) { impl.enqueue(conn, Out{Out::Kind::text, std::string(bytes, 'x')}); });
}

std::size_t FakeVenue::attempts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attempts;
}
// Every websocket session accepted so far, closed ones included; open_sessions counts only those
// whose read loop is still running.
std::size_t FakeVenue::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}
std::size_t FakeVenue::open_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open_count;
}
// A session number not yet reached gives an empty list rather than an error.
std::vector<std::string> FakeVenue::received(std::size_t session) const {
    std::lock_guard lock(impl_->mutex);
    return session < impl_->received.size() ? impl_->received[session] : std::vector<std::string>{};
}
std::vector<std::string> FakeVenue::subscribed(std::size_t session) const {
    std::lock_guard lock(impl_->mutex);
    return session < impl_->subscribed.size() ? impl_->subscribed[session] : std::vector<std::string>{};
}
std::vector<std::string> FakeVenue::bad_paths() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->bad_paths;
}

// Polls the predicate every 2 ms on the calling thread. It returns true as soon as the predicate
// holds and false once the timeout has passed. The predicate is checked before the deadline, so a
// zero timeout still checks it once.
bool FakeVenue::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace veltrano::test_peers
