#pragma once
// The one HTTP client type for every REST call (venues, Jupiter, Solana RPC, the kit's transport), on libcurl.
//
// Always: a deadline on the whole request counted from the call (the request's own, else the client's), TLS peer
// and host verification against one trust store per process, a cap on the reply body (a larger Content-Length fails
// before the body is read), redirects followed only to https, the usual proxy variables honoured. Header values
// marked sensitive never appear in logs or error texts. A non-2xx status is not an error here: callers read
// `HttpResponse::status`.
//
// Every transfer of a runtime runs on that runtime's own event loop (libcurl's multi interface driven by the Asio
// reactor): no thread per transfer, so a stalled peer holds nothing but its own socket.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/error.hpp"

namespace base::net {

enum class Method { get, post };

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;  // never logged or shown (API keys)
};

struct HttpRequest {
    Method method = Method::get;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;  // sent as is; set a Content-Type header for JSON
    std::optional<std::chrono::milliseconds> timeout;  // whole request; the client's when absent
    std::optional<std::size_t> max_body;  // reply body cap in bytes; the client's when absent
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<Header> headers;  // names in lower case
};

inline constexpr std::size_t default_max_body = 64u << 20;

struct HttpClientOptions {
    std::chrono::milliseconds timeout{30'000};
    std::string user_agent;
    std::size_t max_body = default_max_body;
};

// Where a transfer failed, for callers that word or handle the cases differently.
enum class HttpErrorKind {
    invalid_request,  // the address or a header cannot be used; nothing was sent
    send,             // no reply arrived: name lookup, connection, TLS, or the deadline passed before the headers
    body,             // the reply's headers arrived but its body was cut off or the deadline passed while reading it
    too_large,        // the body, declared or received, is above the cap
};

// A transfer failure: the client's own message chain ("timed out after 10000 ms") and where it happened. Passing it
// to `base::fail` keeps the message and drops the kind, for callers that only report it.
class HttpError : public Error {
public:
    HttpError(HttpErrorKind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    HttpErrorKind kind() const { return kind_; }

private:
    HttpErrorKind kind_;
};

using HttpResult = Result<HttpResponse, HttpError>;

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    const HttpClientOptions& options() const;

    // Performs the request on the event loop of the awaiting task's io_context and resumes the task on its own
    // executor. The deadline counts from this call. Cancelling the wait (a lost `||` race, a runtime shutting down)
    // ends the transfer. Errors carry curl's reason ("timed out after 10000 ms", "SSL peer certificate ... not OK",
    // "reply body larger than 67108864 bytes").
    async::Task<HttpResult> send(HttpRequest request) const;

    // The same for a thread that may block and runs no io_context (a blocking task, a test): the transfer runs on a
    // process-wide loop thread and this thread waits for its end.
    HttpResult send_blocking(const HttpRequest& request) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of an HTTP status ("Too Many Requests"); empty for codes we do not name.
std::string_view reason_phrase(long status);

// Percent-encodes a value for a URL query or path segment (unreserved characters stay).
std::string percent_encode(std::string_view value);

// Shows a URL without secrets: scheme://host[:port]/path (no user part, no query, no fragment).
std::string redact_url(std::string_view url);

}  // namespace base::net
