#pragma once
// The contract between the kit's HTTP requests and the host's transport. The kit holds no HTTP client: it builds an
// `Outgoing` record and hands it to the transport function in the app's identity record, which performs exactly one
// request and answers every HTTP status, or nothing on any failure (no connection, TLS, time limit, unreadable body).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/runtime.hpp"

namespace desktop_kit::http {

// The request record handed to the host's transport.
struct Outgoing {
    std::string url;         // the full address, query included
    std::string user_agent;  // "{id}/{version} ({purpose})", sent as the User-Agent header
    std::vector<std::pair<std::string_view, std::string>> headers;  // further headers, in order
    std::optional<std::string> body;  // JSON text, sent typed as JSON
    std::chrono::nanoseconds timeout{};  // for the whole request, reading the body included
    bool post = false;                   // POST when true, else GET
};

// The transport's answer for any HTTP status.
struct Response {
    std::string body;  // the whole body, invalid UTF-8 replaced
    std::uint16_t status = 0;
};

// The host's transport: one request, answered on the caller's task.
using Transport = std::function<base::async::Task<std::optional<Response>>(Outgoing)>;

}  // namespace desktop_kit::http
