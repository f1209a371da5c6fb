/*
 * Builds the error messages for HTTP calls: a status with its reason phrase, a status error naming
 * server or client side with a redacted URL, and context wrappers for decoding and transfer
 * failures chosen by failure kind.
 */
#include "veltrano-core/src/http_errors.hpp"

#include "base/net/http_client.hpp"
#include "base/numbers.hpp"

namespace veltrano_core::http_errors {

std::string status_text(long status) {
    std::string text = base::format_int(status);
    // With no phrase for the status, only the number is written, for example "599".
    if (const auto phrase = base::net::reason_phrase(status); !phrase.empty()) {
        text += ' ';
        text += phrase;
    }
    return text;
}

base::Error status_error(long status, std::string_view url) {
    // Every status below 500, including 1xx and 3xx, is called a client error. For example, 404
    // gives "HTTP status client error (404 …) for url (…)".
    const std::string_view kind = status >= 500 ? "server error" : "client error";
    return base::Error("HTTP status " + std::string(kind) + " (" + status_text(status) + ") for url (" +
                       base::net::redact_url(url) + ")");
}

base::Error decoding_error(base::Error cause) { return std::move(cause).context("error decoding response body"); }

base::Error transfer_error(base::net::HttpError cause, std::string_view url) {
    using Kind = base::net::HttpErrorKind;
    switch (cause.kind()) {
        case Kind::invalid_request: return std::move(cause).context("builder error");
        case Kind::body:
        case Kind::too_large: return std::move(cause).context("request or response body error");
        // Send failures leave the switch and get the message naming the redacted URL.
        case Kind::send: break;
    }
    return std::move(cause).context("error sending request for url (" + base::net::redact_url(url) + ")");
}

base::async::Task<base::net::HttpResult> send_request(std::shared_ptr<const base::net::HttpClient> client,
                                                      base::net::HttpRequest request) {
    // The transfer holds its own copies; this frame keeps our share of the client until it answers.
    co_return co_await client->send(std::move(request));
}

}  // namespace veltrano_core::http_errors
