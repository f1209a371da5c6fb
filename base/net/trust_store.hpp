#pragma once
// The certificates TLS clients trust, loaded once per process and shared: the system's bundle and hashed folder
// (the ones libcurl would read by itself for every connection) plus, in tests, the seam's extra CA. A store is never
// freed, so a connection may hold it for as long as it lives.

#include <filesystem>

#include <openssl/x509_vfy.h>

namespace base::net {

// The store for the system's CAs plus `extra_ca` (empty for none); the same store for the same file every time.
// Returns nullptr when OpenSSL cannot allocate one (callers then let their TLS library load the defaults).
X509_STORE* shared_trust_store(const std::filesystem::path& extra_ca);

}  // namespace base::net
