#pragma once
// The wording of HTTP failures the market core and the scanner report: a transfer that failed, a status the caller
// refuses, and a body it cannot decode.

#include <memory>
#include <string>
#include <string_view>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "base/net/http_client.hpp"

namespace veltrano_core::http_errors {

// "429 Too Many Requests"; the code alone for codes without a common phrase.
std::string status_text(long status);

// "HTTP status client error (429 Too Many Requests) for url (https://...)"; "server error" for 5xx.
base::Error status_error(long status, std::string_view url);

// "error decoding response body: <the JSON reader's message>".
base::Error decoding_error(base::Error cause);

// A failed transfer worded by where it failed, the client's message after it: "error sending request for url
// (https://...)" when no reply came, "request or response body error" when the body could not be read whole (cut
// off, timed out, above the cap), "builder error" when the address or a header cannot be used.
base::Error transfer_error(base::net::HttpError cause, std::string_view url);

// Sends a request from a task that holds a share of the client (the market actor's tasks outlive no client).
base::async::Task<base::net::HttpResult> send_request(std::shared_ptr<const base::net::HttpClient> client,
                                                      base::net::HttpRequest request);

}  // namespace veltrano_core::http_errors
