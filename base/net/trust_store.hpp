#pragma once
// The TLS trust of the process's websocket clients: one client context that verifies peers against the system's CAs,
// made once and shared by every connection (OpenSSL contexts may be shared between threads once set up).
//
// Making it parses the system's CA bundle, tens of milliseconds on a cold start: `tls_client_context` does that work
// and may block, so call it on a blocking thread; `ready_tls_client_context` never blocks and tells whether it is done.
// When the test seam trusts an extra CA, connections get a context that trusts it too, made once per CA file.

#include <filesystem>
#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "base/error.hpp"

namespace base::net {

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The shared context (system CAs, plus `extra_ca` when not empty), made on first use. Thread-safe; blocks while
// another thread is making the same context. Fails only when the extra CA cannot be loaded.
Result<TlsContext> tls_client_context(const std::filesystem::path& extra_ca = {});

// The same context when it is made already; nothing (without waiting) when not yet.
TlsContext ready_tls_client_context(const std::filesystem::path& extra_ca = {});

}  // namespace base::net
