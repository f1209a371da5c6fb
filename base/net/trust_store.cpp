#include "base/net/trust_store.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace base::net {
namespace {

struct Defaults {
    std::string bundle;
    std::string folder;
};

// The CA bundle and folder this libcurl was built to read, so that the shared store trusts exactly what a default
// transfer would.
Defaults curl_defaults() {
    Defaults out;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return out;
    char* text = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) out.bundle = text;
    text = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) out.folder = text;
    curl_easy_cleanup(handle);
    return out;
}

X509_STORE* load(const std::filesystem::path& extra_ca) {
    static const Defaults defaults = curl_defaults();
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    // A missing bundle or folder is not fatal here: verification then fails for want of a trusted root.
    if (!defaults.bundle.empty()) (void)X509_STORE_load_file(store, defaults.bundle.c_str());
    if (!defaults.folder.empty()) (void)X509_STORE_load_path(store, defaults.folder.c_str());
    if (!extra_ca.empty() && X509_STORE_load_file(store, extra_ca.c_str()) != 1) {
        X509_STORE_free(store);
        return nullptr;  // not remembered: a fixed file loads on the next call
    }
    // As libcurl sets on the stores it builds: a trusted intermediate may end a chain.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

}  // namespace

X509_STORE* shared_trust_store(const std::filesystem::path& extra_ca) {
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, X509_STORE*>();  // never freed: connections may outlive main
    std::lock_guard lock(mutex);
    auto& store = (*stores)[extra_ca.string()];
    if (store == nullptr) store = load(extra_ca);
    return store;
}


namespace {

namespace ssl = boost::asio::ssl;

Result<TlsContext> make_context(const std::filesystem::path& extra_ca) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context->set_verify_mode(ssl::verify_peer);
    X509_STORE* store = shared_trust_store(extra_ca);
    if (store == nullptr) {
        if (!extra_ca.empty()) return fail("loading the extra CA: cannot read " + extra_ca.string());
        boost::system::error_code ignored;
        context->set_default_verify_paths(ignored);
        return context;
    }
    // The context takes a reference of its own: the one store serves every context and every transfer.
    SSL_CTX_set1_cert_store(context->native_handle(), store);
    return context;
}

// Contexts by extra CA file ("" for the system's CAs only). Each is made once, outside the map's lock, by the first
// caller that asks for it; others asking meanwhile wait for that one.
struct Store {
    struct Entry {
        std::once_flag once;
        TlsContext context;             // set once made
        std::string failure;            // or why it could not be
        std::atomic<bool> made{false};  // `context` is set and will not change
    };
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Entry>> entries;

    std::shared_ptr<Entry> entry(const std::string& key) {
        std::lock_guard lock(mutex);
        auto& slot = entries[key];
        if (!slot) slot = std::make_shared<Entry>();
        return slot;
    }
};

Store& store() {
    static Store instance;
    return instance;
}

}  // namespace

Result<TlsContext> tls_client_context(const std::filesystem::path& extra_ca) {
    auto entry = store().entry(extra_ca.string());
    std::call_once(entry->once, [&] {
        auto made = make_context(extra_ca);
        if (made) {
            entry->context = std::move(*made);
            entry->made.store(true, std::memory_order_release);
        } else {
            entry->failure = made.error().to_string();
        }
    });
    // A failed extra CA is not retried through the same entry: forget it, so that a fixed file loads next time.
    if (!entry->context) {
        std::lock_guard lock(store().mutex);
        if (auto found = store().entries.find(extra_ca.string()); found != store().entries.end() && found->second == entry) {
            store().entries.erase(found);
        }
        return fail(entry->failure);
    }
    return entry->context;
}

TlsContext ready_tls_client_context(const std::filesystem::path& extra_ca) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    const auto found = s.entries.find(extra_ca.string());
    if (found == s.entries.end() || !found->second->made.load(std::memory_order_acquire)) return nullptr;
    return found->second->context;
}

}  // namespace base::net
