#include "veltrano-core/src/http_errors.hpp"

#include "base/net/http_client.hpp"
#include "base/numbers.hpp"

namespace veltrano_core::http_errors {

namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 418: return "I'm a teapot";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 429: return "Too Many Requests";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return {};
    }
}

}  // namespace

std::string status_text(long status) {
    std::string text = base::format_int(status);
    if (const auto phrase = reason_phrase(status); !phrase.empty()) {
        text += ' ';
        text += phrase;
    }
    return text;
}

base::Error status_error(long status, std::string_view url) {
    const std::string_view kind = status >= 500 ? "server error" : "client error";
    return base::Error("HTTP status " + std::string(kind) + " (" + status_text(status) + ") for url (" +
                       base::net::redact_url(url) + ")");
}

base::Error decoding_error(base::Error cause) { return std::move(cause).context("error decoding response body"); }

base::async::Task<base::Result<base::net::HttpResponse>> send_request(std::shared_ptr<const base::net::HttpClient> client,
                                                                      base::net::HttpRequest request) {
    // The client's transfer thread holds its own copies; this frame keeps our share of the client until it answers.
    co_return co_await client->send(std::move(request));
}

}  // namespace veltrano_core::http_errors
