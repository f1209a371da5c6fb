#include "base/testing/test_ca.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace base::testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports the earliest error in this thread's OpenSSL queue and clears the rest, so a later
// failure does not report a stale error.
[[noreturn]] void openssl_failure(const char* what) {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string("test CA: ") + what + ": " + text);
}

void check(bool ok, const char* what) {
    if (!ok) openssl_failure(what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "generating a P-256 key");
    return key;
}

// The value is parsed as an OpenSSL config string such as "critical,CA:FALSE". X509_add_ext stores
// a copy, so the extension is freed here either way.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    check(extension != nullptr, "building a certificate extension");
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "adding a certificate extension");
}

// A certificate for `key`, valid from an hour ago for a day, signed by the issuer (itself when the issuer is null).
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                         bool is_ca, const std::string& subject_alt_names) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "allocating a certificate");
    // Version numbers are zero-based, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "setting the version");

    unsigned char serial_bytes[16];
    check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "making a serial number");
    // Clearing the top bit of the first byte keeps the 128-bit serial positive when encoded as a
    // DER INTEGER.
    serial_bytes[0] &= 0x7f;  // positive
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr,
          "setting the serial number");
    BN_free(serial);

    // Starting an hour back means a certificate made now is already valid on a clock that runs a
    // little behind.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "setting notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "setting notAfter");
    check(X509_set_pubkey(cert.get(), key) == 1, "setting the public key");

    X509_NAME* subject = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Veltrano tests"), -1, -1, 0) == 1,
          "setting O");
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "setting CN");
    // With no issuer the certificate is self-signed: the issuer name is its own subject, and its
    // own key signs it at the end.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "setting the issuer");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "keyid:always" reads the signer's subject key identifier, which is why the CA branch adds
    // one too.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    if (is_ca) {
        // pathlen:0 lets the CA sign leaf certificates but no further CAs.
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
        add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), &ctx, NID_subject_alt_name, subject_alt_names);
    }

    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// The pointer refers into the BIO's own buffer, so the bytes are copied out before the caller
// frees the BIO.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    return bio_text(bio.get());
}

// The null cipher arguments write the key unencrypted.
std::string key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a private key");
    return bio_text(bio.get());
}

// An IPv4 or IPv6 literal gets an "IP:" entry; anything else is treated as a DNS name.
bool is_ip_address(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

struct TestCa::Impl {
    KeyPtr key;
    CertPtr cert;
    std::string pem;
    std::filesystem::path file;

    // The process id plus the counter keeps file names apart between the two CAs and between test
    // processes running at the same time.
    Impl(const std::string& common_name, const std::string& file_tag) {
        key = make_key();
        cert = make_certificate(key.get(), common_name, nullptr, nullptr, true, {});
        pem = cert_pem(cert.get());
        static std::atomic<int> counter{0};
        file = std::filesystem::temp_directory_path() /
               ("veltrano-" + file_tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << pem;
        out.close();
        // The stream is checked after close, so a failed write or flush also throws.
        if (!out) throw std::runtime_error("test CA: cannot write " + file.string());
    }

    ~Impl() {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
};

TestCa::TestCa(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestCa::~TestCa() = default;

// A function-local static, so it is built once, with thread-safe initialisation, and lives until
// the process exits.
const TestCa& TestCa::trusted() {
    static const TestCa ca(std::make_unique<Impl>("Veltrano Test CA", "test-ca"));
    return ca;
}

const TestCa& TestCa::untrusted() {
    static const TestCa ca(std::make_unique<Impl>("Veltrano Untrusted Test CA", "untrusted-ca"));
    return ca;
}

const std::string& TestCa::ca_pem() const { return impl_->pem; }

const std::filesystem::path& TestCa::ca_file() const { return impl_->file; }

ServerCertificate TestCa::issue(const std::vector<std::string>& host_names) const {
    std::vector<std::string> names = host_names;
    names.push_back("localhost");
    names.push_back("127.0.0.1");
    std::string alt_names;
    std::vector<std::string> seen;
    for (const auto& name : names) {
        if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (!alt_names.empty()) alt_names += ',';
        alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    const std::string common_name = host_names.empty() || host_names.front().empty() ? "localhost" : host_names.front();
    KeyPtr key = make_key();
    CertPtr cert = make_certificate(key.get(), common_name.substr(0, 64), impl_->cert.get(), impl_->key.get(), false,
                                    alt_names);
    return ServerCertificate{cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace base::testing
