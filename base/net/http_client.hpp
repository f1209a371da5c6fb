#pragma once
// The one HTTP client type for every REST call (venues, Jupiter, Solana RPC, the kit's transport), on libcurl.
//
// Always: a deadline on the whole request (the request's own, else the client's), TLS peer and host verification,
// a cap on the reply body (above it the request fails like a transport error), redirects followed only to https,
// the usual proxy variables honoured. Header values marked sensitive never appear in logs or error texts.
// A non-2xx status is not an error here: callers read `HttpResponse::status`.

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
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<Header> headers;  // names in lower case
};

struct HttpClientOptions {
    std::chrono::milliseconds timeout{30'000};
    std::string user_agent;
    std::size_t max_body = 64u << 20;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    const HttpClientOptions& options() const;

    // Performs the request on the calling thread. Errors are transport failures with curl's reason
    // ("timed out after 10000 ms", "SSL peer certificate ... not OK", "reply body larger than 67108864 bytes").
    Result<HttpResponse> send_blocking(const HttpRequest& request) const;

    // Performs the request on the shared blocking pool and resumes the caller on its own executor.
    async::Task<Result<HttpResponse>> send(HttpRequest request) const;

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
