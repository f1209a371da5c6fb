/*
 * Performs each kit HTTP request with a fresh blocking client. The timeout is rounded up to whole
 * milliseconds and is at least 1 ms. A body adds a JSON content type after the caller's headers,
 * and the status must fit in 16 bits or the call answers nullopt.
 */
#include "src/kit/http.hpp"

#include <algorithm>
#include <chrono>

#include "base/net/http_client.hpp"
#include "base/utf8.hpp"

namespace veltrano::kit {

std::optional<desktop_kit::http::Response> http(desktop_kit::http::Outgoing outgoing) {
    using namespace std::chrono;
    // The client's own limit would stand in for a zero one: keep the request's, at least a millisecond.
    const auto timeout = std::max(milliseconds(1), ceil<milliseconds>(outgoing.timeout));
    base::net::HttpClient client({.timeout = timeout, .user_agent = std::move(outgoing.user_agent)});
    // GET or POST is chosen by the `post` flag alone, not by whether a body is present.
    base::net::HttpRequest request{.method = outgoing.post ? base::net::Method::post : base::net::Method::get,
                                   .url = std::move(outgoing.url),
                                   .timeout = timeout,
                                   .max_body = outgoing.max_body};
    for (auto& [name, value] : outgoing.headers) request.headers.push_back({std::string(name), std::move(value)});
    if (outgoing.body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = std::move(outgoing.body);
    }
    auto answer = client.send_blocking(request);
    // A status outside 0..65535 could not be narrowed to `uint16_t` and is treated as a failure.
    if (!answer || answer->status < 0 || answer->status > 0xFFFF) return std::nullopt;
    return desktop_kit::http::Response{.body = base::utf8::lossy(answer->body),
                                       .status = static_cast<std::uint16_t>(answer->status)};
}

}  // namespace veltrano::kit
