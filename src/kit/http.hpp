#pragma once
// This program's HTTP transport for the desktop kit: the function the entry puts into the kit's identity record.

#include <optional>

#include "desktop-kit/src/http.hpp"

namespace veltrano::kit {

// Performs exactly one request as `outgoing` describes, with a client of its own (nothing is shared between calls),
// and answers the status and the body (invalid UTF-8 replaced) for every status; nullopt on any failure: bad address,
// no connection, TLS, the time limit over the whole request, a body over the cap. Blocks the calling thread; logs
// nothing.
std::optional<desktop_kit::http::Response> http(desktop_kit::http::Outgoing outgoing);

}  // namespace veltrano::kit
