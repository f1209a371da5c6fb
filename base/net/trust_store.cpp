#include "base/net/trust_store.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>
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
    if (!extra_ca.empty()) (void)X509_STORE_load_file(store, extra_ca.c_str());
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

}  // namespace base::net
