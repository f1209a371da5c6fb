#pragma once
// A request as Beast parsed it, in the form the loopback test servers hand their answer functions: the target split
// into path and query, header names in lower case.

#include <boost/beast/http.hpp>

#include "base/testing/https_server.hpp"

namespace base::testing {

ReceivedRequest received_request(const boost::beast::http::request<boost::beast::http::string_body>& message);

}  // namespace base::testing
