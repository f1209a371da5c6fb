// OpenSSL is loaded by the first call that needs it, not when the process starts. Relocating libcrypto and libssl
// touches some 140 pages, which on a virtual machine costs a start more than the whole tool server does before it
// answers initialize; the first TLS connection, the trust store or a digest pays it instead, on the thread that
// needs it.
//
// The program links neither library: these are the OpenSSL functions it calls (TLS streams, the trust store, SHA-256),
// with OpenSSL's own names and signatures, each forwarding to the function of that name in the library the first call
// loads. This file is compiled with hidden visibility, so the definitions serve this program's own calls only and
// never stand in for the real ones in a library that links OpenSSL itself. When the library cannot be loaded every
// call fails the way OpenSSL reports failure (a null object, 0), and one warning says why. A call to a function not
// listed here fails the link, which is the reminder to add it.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <type_traits>

#include "base/net/library_loader.hpp"

// name, result, parameters, arguments
#define VELTRANO_OPENSSL_FUNCTIONS(X)                                                                                  \
    X(BIO_ctrl, long, (BIO * bio, int cmd, long larg, void* parg), (bio, cmd, larg, parg))                            \
    X(BIO_ctrl_pending, size_t, (BIO * bio), (bio))                                                                   \
    X(BIO_free, int, (BIO * bio), (bio))                                                                              \
    X(BIO_new_bio_pair, int, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),                           \
      (bio1, writebuf1, bio2, writebuf2))                                                                             \
    X(BIO_read, int, (BIO * bio, void* data, int length), (bio, data, length))                                        \
    X(BIO_write, int, (BIO * bio, const void* data, int length), (bio, data, length))                                 \
    X(CRYPTO_free, void, (void* pointer, const char* file, int line), (pointer, file, line))                          \
    X(ERR_clear_error, void, (void), ())                                                                              \
    X(ERR_get_error, unsigned long, (void), ())                                                                       \
    X(ERR_lib_error_string, const char*, (unsigned long error), (error))                                              \
    X(ERR_reason_error_string, const char*, (unsigned long error), (error))                                           \
    X(EVP_DigestFinal_ex, int, (EVP_MD_CTX * context, unsigned char* digest, unsigned int* length),                   \
      (context, digest, length))                                                                                      \
    X(EVP_DigestInit_ex, int, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine), (context, type, engine))    \
    X(EVP_DigestUpdate, int, (EVP_MD_CTX * context, const void* data, size_t length), (context, data, length))        \
    X(EVP_MD_CTX_free, void, (EVP_MD_CTX * context), (context))                                                       \
    X(EVP_MD_CTX_new, EVP_MD_CTX*, (void), ())                                                                        \
    X(EVP_sha256, const EVP_MD*, (void), ())                                                                          \
    X(SSL_CTX_ctrl, long, (SSL_CTX * context, int cmd, long larg, void* parg), (context, cmd, larg, parg))            \
    X(SSL_CTX_free, void, (SSL_CTX * context), (context))                                                             \
    X(SSL_CTX_get_default_passwd_cb_userdata, void*, (SSL_CTX * context), (context))                                  \
    X(SSL_CTX_get_ex_data, void*, (const SSL_CTX* context, int index), (context, index))                              \
    X(SSL_CTX_get_verify_callback, SSL_verify_cb, (const SSL_CTX* context), (context))                                \
    X(SSL_CTX_new, SSL_CTX*, (const SSL_METHOD* method), (method))                                                    \
    X(SSL_CTX_set1_cert_store, void, (SSL_CTX * context, X509_STORE* store), (context, store))                        \
    X(SSL_CTX_set_default_passwd_cb_userdata, void, (SSL_CTX * context, void* data), (context, data))                 \
    X(SSL_CTX_set_default_verify_paths, int, (SSL_CTX * context), (context))                                          \
    X(SSL_CTX_set_ex_data, int, (SSL_CTX * context, int index, void* data), (context, index, data))                   \
    X(SSL_CTX_set_options, uint64_t, (SSL_CTX * context, uint64_t options), (context, options))                       \
    X(SSL_CTX_set_verify, void, (SSL_CTX * context, int mode, SSL_verify_cb callback), (context, mode, callback))     \
    X(SSL_accept, int, (SSL * ssl), (ssl))                                                                            \
    X(SSL_connect, int, (SSL * ssl), (ssl))                                                                           \
    X(SSL_ctrl, long, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))                            \
    X(SSL_free, void, (SSL * ssl), (ssl))                                                                             \
    X(SSL_get_error, int, (const SSL* ssl, int result), (ssl, result))                                                \
    X(SSL_get_ex_data, void*, (const SSL* ssl, int index), (ssl, index))                                              \
    X(SSL_get_ex_data_X509_STORE_CTX_idx, int, (void), ())                                                            \
    X(SSL_get_shutdown, int, (const SSL* ssl), (ssl))                                                                 \
    X(SSL_get_verify_mode, int, (const SSL* ssl), (ssl))                                                              \
    X(SSL_new, SSL*, (SSL_CTX * context), (context))                                                                  \
    X(SSL_read, int, (SSL * ssl, void* buffer, int length), (ssl, buffer, length))                                    \
    X(SSL_set_bio, void, (SSL * ssl, BIO* read_bio, BIO* write_bio), (ssl, read_bio, write_bio))                      \
    X(SSL_set_ex_data, int, (SSL * ssl, int index, void* data), (ssl, index, data))                                   \
    X(SSL_set_verify, void, (SSL * ssl, int mode, SSL_verify_cb callback), (ssl, mode, callback))                     \
    X(SSL_shutdown, int, (SSL * ssl), (ssl))                                                                          \
    X(SSL_write, int, (SSL * ssl, const void* buffer, int length), (ssl, buffer, length))                             \
    X(TLS_client_method, const SSL_METHOD*, (void), ())                                                               \
    X(TLS_method, const SSL_METHOD*, (void), ())                                                                      \
    X(TLS_server_method, const SSL_METHOD*, (void), ())                                                               \
    X(X509_STORE_CTX_get_current_cert, X509*, (const X509_STORE_CTX* context), (context))                             \
    X(X509_STORE_CTX_get_error_depth, int, (const X509_STORE_CTX* context), (context))                                \
    X(X509_STORE_CTX_get_ex_data, void*, (const X509_STORE_CTX* context, int index), (context, index))                \
    X(X509_STORE_free, void, (X509_STORE * store), (store))                                                           \
    X(X509_STORE_load_file, int, (X509_STORE * store, const char* file), (store, file))                               \
    X(X509_STORE_load_path, int, (X509_STORE * store, const char* path), (store, path))                               \
    X(X509_STORE_new, X509_STORE*, (void), ())                                                                        \
    X(X509_STORE_set_flags, int, (X509_STORE * store, unsigned long flags), (store, flags))                           \
    X(X509_check_host, int, (X509 * certificate, const char* name, size_t length, unsigned int flags, char** peer),  \
      (certificate, name, length, flags, peer))                                                                       \
    X(X509_check_ip_asc, int, (X509 * certificate, const char* address, unsigned int flags),                          \
      (certificate, address, flags))

namespace {

// The functions this program uses, from the loaded library; all null when it could not be loaded.
struct OpenSsl {
#define VELTRANO_OPENSSL_SLOT(name, result, parameters, arguments) decltype(&::name) name = nullptr;
    VELTRANO_OPENSSL_FUNCTIONS(VELTRANO_OPENSSL_SLOT)
#undef VELTRANO_OPENSSL_SLOT
};

// The soname of the ABI these declarations come from. libssl brings libcrypto, and a lookup in libssl's handle searches
// libcrypto too.
constexpr base::net::LoadedLater libssl{"libssl.so.3", "OpenSSL", "TLS"};

OpenSsl load() {
    return base::net::load_functions<OpenSsl>(libssl, [](void* library, OpenSsl& ssl) {
        using base::net::resolve;
#define VELTRANO_OPENSSL_RESOLVE(name, result, parameters, arguments) &&resolve(library, #name, ssl.name)
        return true VELTRANO_OPENSSL_FUNCTIONS(VELTRANO_OPENSSL_RESOLVE);
#undef VELTRANO_OPENSSL_RESOLVE
    });
}

// Loaded once, by whichever thread asks first; the library stays loaded for the life of the process.
const OpenSsl& openssl() {
    static const OpenSsl loaded = load();
    return loaded;
}

// What a call answers when the library could not be loaded: OpenSSL's own "failed" (null, 0).
template <class Result>
Result unavailable() {
    if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace

extern "C" {

#define VELTRANO_OPENSSL_FORWARD(name, result, parameters, arguments) \
    result name parameters {                                          \
        const auto function = openssl().name;                         \
        if (function == nullptr) return unavailable<result>();        \
        return function arguments;                                    \
    }
VELTRANO_OPENSSL_FUNCTIONS(VELTRANO_OPENSSL_FORWARD)
#undef VELTRANO_OPENSSL_FORWARD

}  // extern "C"
