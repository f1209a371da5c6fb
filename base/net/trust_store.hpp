#pragma once
// The certificates TLS clients trust, loaded once per process and shared by the HTTP transfers and the websocket
// connections alike: the system's bundle and hashed folder (the ones libcurl would read by itself for every
// connection) plus, in tests, the seam's extra CA. Loading parses the system's bundle, tens of milliseconds on a cold
// start, so it happens once and never on an answer path; a store is never freed, so a connection may hold it for as
// long as it lives.

#include <filesystem>
#include <memory>

#include <boost/asio/ssl/context.hpp>
#include <openssl/x509_vfy.h>

#include "base/error.hpp"

namespace base::net {

// The store for the system's CAs plus `extra_ca` (empty for none); the same store for the same file every time.
// Returns nullptr when OpenSSL cannot allocate one or the extra CA cannot be read (tried again on the next call).
X509_STORE* shared_trust_store(const std::filesystem::path& extra_ca);

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The websocket clients' context: peers verified against the shared store. Made on first use, then shared;
// thread-safe; blocks while another thread is making the same context, so call it on a blocking thread. Fails only
// when the extra CA cannot be loaded.
Result<TlsContext> tls_client_context(const std::filesystem::path& extra_ca = {});

// The same context when it is made already; nothing (without waiting) when not yet.
TlsContext ready_tls_client_context(const std::filesystem::path& extra_ca = {});

}  // namespace base::net
