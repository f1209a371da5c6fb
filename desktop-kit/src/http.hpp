#pragma once
// The kit's HTTP requests. The kit holds no HTTP client: it builds an `Outgoing` record and hands it to the transport
// function in the app's identity record, which performs exactly one request and answers every HTTP status, or
// nothing on any failure (no connection, TLS, time limit, unreadable body). The transport blocks, so the kit's UI
// tasks run it on a worker thread and await its answer there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webui/task.hpp"

namespace desktop_kit::http {

using Headers = std::vector<std::pair<std::string_view, std::string>>;

// The request record handed to the host's transport.
struct Outgoing {
    std::string url;         // the full address, query included
    std::string user_agent;  // "{id}/{version} ({purpose})", sent as the User-Agent header
    Headers headers;         // further headers, in order
    std::optional<std::string> body;     // JSON text, sent typed as JSON
    std::chrono::nanoseconds timeout{};  // for the whole request, reading the body included
    bool post = false;                   // POST when true, else GET
    std::optional<std::size_t> max_body;  // a larger answer body is a failure; the transport's own cap when absent
};

// The transport's answer for any HTTP status.
struct Response {
    std::string body;  // the whole body, invalid UTF-8 replaced
    std::uint16_t status = 0;
};

// The host's transport: performs one request on the calling thread.
using Transport = std::function<std::optional<Response>(Outgoing)>;

// What the kit's own callers ask for.
struct Request {
    std::string url;
    bool post = false;
    Headers headers;
    std::optional<std::string> body;
    std::chrono::nanoseconds timeout{};
    std::string_view purpose;  // names the caller in the user agent; a literal
    std::optional<std::size_t> max_body;  // what the caller's document may take at most
};

// The record for the transport, or nullopt while the app is not named.
std::optional<Outgoing> outgoing(Request request);

// One request through the host's transport, run on a worker thread; nullopt while the app is not named (the transport
// is then not called) and on any failure. No status check here.
webui::Task<std::optional<Response>> send(Request request);

// `send` of a GET without headers or body.
webui::Task<std::optional<Response>> get(std::string url, std::chrono::nanoseconds timeout, std::string_view purpose,
                                         std::optional<std::size_t> max_body = std::nullopt);

// The body of a GET answered with a 2xx status; nullopt for any other status or no answer.
webui::Task<std::optional<std::string>> get_ok(std::string url, std::chrono::nanoseconds timeout,
                                               std::string_view purpose,
                                               std::optional<std::size_t> max_body = std::nullopt);

}  // namespace desktop_kit::http
