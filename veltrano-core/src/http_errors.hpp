#pragma once
// The wording of HTTP failures the market core reports: a status the caller refuses, and a body it cannot decode.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace veltrano_core::http_errors {

// "429 Too Many Requests"; the code alone for codes without a common phrase.
std::string status_text(long status);

// "HTTP status client error (429 Too Many Requests) for url (https://...)"; "server error" for 5xx.
base::Error status_error(long status, std::string_view url);

// "error decoding response body: <the JSON reader's message>".
base::Error decoding_error(base::Error cause);

}  // namespace veltrano_core::http_errors
