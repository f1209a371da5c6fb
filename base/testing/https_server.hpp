#pragma once
// A scripted HTTPS server on 127.0.0.1 for tests: replies per method and path, records every request it received,
// and misbehaves on cue (stall past a deadline, endless body, close without reply). Runs on its own thread.
//
//   HttpsServer server({"api.gateio.ws"});
//   server.route("GET", "/api/v4/spot/currencies/ABC", {.status = 200, .body = R"({"currency":"ABC"})"});
//   server.install_seam(443);   // the HTTP client now reaches it as https://api.gateio.ws/...

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/test_ca.hpp"

namespace base::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::string query;   // without "?"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string header(std::string_view name) const;  // "" when absent
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait before answering
    bool stall = false;          // never answer (until the server stops)
    bool endless_body = false;   // stream body bytes until the client gives up
    bool close_without_reply = false;
    // Announces this body length in the headers but sends only `body`, then hangs up (or stalls with
    // `stall_after_body`): a body cut off, or one that never ends in time.
    std::optional<std::uint64_t> declared_length;
    bool stall_after_body = false;
    // Sends `body` in chunks of this size without announcing its length (Transfer-Encoding: chunked).
    std::size_t chunked = 0;
    // Asked on the server's thread every millisecond before the delay: the reply waits while it answers true, so a
    // test can hold replies until an event instead of for a guessed time. Must end by itself (a bound of its own).
    std::function<bool()> hold_while;
};

class HttpsServer {
public:
    // Serves a certificate for the names (plus localhost and 127.0.0.1) signed by `ca`.
    explicit HttpsServer(std::vector<std::string> host_names = {"localhost"},
                         const TestCa& ca = TestCa::trusted());
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const;

    // The same reply to every request for this method and path (query ignored).
    void route(std::string method, std::string path, Reply reply);
    // A reply computed per request; wins over `route` for the same method and path.
    void handle(std::string method, std::string path, std::function<Reply(const ReceivedRequest&)> handler);
    // Replies in order, one per request; the last repeats.
    void sequence(std::string method, std::string path, std::vector<Reply> replies);
    // Unrouted requests get 404 "not found". A handler that throws answers 500.

    std::vector<ReceivedRequest> received() const;
    std::size_t count(std::string_view method, std::string_view path) const;

    // Routes every host name of this server (plus localhost and 127.0.0.1, at the given client-side port) to it and
    // trusts the trusted test CA (TestCa::trusted(), also for a server signed by the untrusted one, so that clients
    // refuse it). Adds to the current seam rather than replacing it, so several servers can serve one test; a later
    // server for the same name and port takes that route over. The server's routes leave the seam when it is destroyed.
    void install_seam(std::uint16_t client_port = 443) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace base::testing
