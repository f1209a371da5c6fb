// libcurl is loaded by the first call that needs it, not when the process starts. Its dependency tree (some thirty
// libraries: Kerberos, LDAP, GnuTLS, SSH, RTMP, IDN...) costs a start more than everything else of the tool server
// together, and the tool server must answer initialize long before its first transfer; the window pays it on the
// market-data thread instead of before the window opens.
//
// The program links no libcurl: these are the libcurl functions it calls, with libcurl's own names and signatures,
// each forwarding to the function of that name in the library the first call loads. When the library cannot be
// loaded every call fails the way libcurl itself reports failure (no handle, an error code), and one warning says why.

#include <curl/curl.h>

#include <cstdarg>

#include "base/net/library_loader.hpp"

namespace {

// The libcurl functions this program calls.
#define VELTRANO_CURL_FUNCTIONS(X) \
    X(curl_global_init) \
    X(curl_easy_init) \
    X(curl_easy_cleanup) \
    X(curl_easy_setopt) \
    X(curl_easy_getinfo) \
    X(curl_easy_strerror) \
    X(curl_multi_init) \
    X(curl_multi_cleanup) \
    X(curl_multi_setopt) \
    X(curl_multi_add_handle) \
    X(curl_multi_remove_handle) \
    X(curl_multi_socket_action) \
    X(curl_multi_info_read) \
    X(curl_slist_append) \
    X(curl_slist_free_all)

// The functions this program uses, from the loaded library; all null when it could not be loaded.
struct Curl {
#define VELTRANO_CURL_SLOT(name) decltype(&::name) name = nullptr;
    VELTRANO_CURL_FUNCTIONS(VELTRANO_CURL_SLOT)
#undef VELTRANO_CURL_SLOT
};

// The library's soname: the ABI these declarations come from.
constexpr base::net::LoadedLater libcurl{"libcurl.so.4", "libcurl", "HTTP"};

Curl load() {
    return base::net::load_functions<Curl>(libcurl, [](void* library, Curl& curl) {
        using base::net::resolve;
#define VELTRANO_CURL_RESOLVE(name) &&resolve(library, #name, curl.name)
        return true VELTRANO_CURL_FUNCTIONS(VELTRANO_CURL_RESOLVE);
#undef VELTRANO_CURL_RESOLVE
    });
}

// Loaded once, by whichever thread asks first; the library stays loaded for the life of the process.
const Curl& curl() {
    static const Curl loaded = load();
    return loaded;
}

// Passes on the one argument that follows an option, read as the type the option's number says: libcurl numbers its
// options by kind (CURLOPTTYPE_*: a long below 10000, an object or text pointer below 20000, a function pointer below
// 30000, a curl_off_t below 40000, a blob pointer above), for easy and multi handles alike.
template <class Code, class Handle, class Option>
Code forward_option(Code (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list args) {
    const long kind = static_cast<long>(option) / 10000 * 10000;
    switch (kind) {
        case CURLOPTTYPE_LONG: return set(handle, option, va_arg(args, long));
        case CURLOPTTYPE_FUNCTIONPOINT: return set(handle, option, va_arg(args, void (*)()));
        case CURLOPTTYPE_OFF_T: return set(handle, option, va_arg(args, curl_off_t));
        default: return set(handle, option, va_arg(args, void*));
    }
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().curl_global_init != nullptr ? curl().curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().curl_easy_init != nullptr ? curl().curl_easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
    if (curl().curl_easy_cleanup != nullptr) curl().curl_easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (curl().curl_easy_setopt == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    const CURLcode code = forward_option(curl().curl_easy_setopt, handle, option, args);
    va_end(args);
    return code;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (curl().curl_easy_getinfo == nullptr) return CURLE_FAILED_INIT;
    // Every kind of information is written through a pointer.
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return curl().curl_easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().curl_easy_strerror != nullptr ? curl().curl_easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init() { return curl().curl_multi_init != nullptr ? curl().curl_multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return curl().curl_multi_cleanup != nullptr ? curl().curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    if (curl().curl_multi_setopt == nullptr) return CURLM_BAD_HANDLE;
    va_list args;
    va_start(args, option);
    const CURLMcode code = forward_option(curl().curl_multi_setopt, multi, option, args);
    va_end(args);
    return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return curl().curl_multi_add_handle != nullptr ? curl().curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return curl().curl_multi_remove_handle != nullptr ? curl().curl_multi_remove_handle(multi, handle)
                                                      : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
    return curl().curl_multi_socket_action != nullptr ? curl().curl_multi_socket_action(multi, socket, events, running)
                                                 : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    return curl().curl_multi_info_read != nullptr ? curl().curl_multi_info_read(multi, queued) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().curl_slist_append != nullptr ? curl().curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl().curl_slist_free_all != nullptr) curl().curl_slist_free_all(list);
}

}  // extern "C"
