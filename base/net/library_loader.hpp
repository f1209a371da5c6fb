#pragma once
// Opening a shared library on the first call that needs it, for the stand-ins that forward a library's functions to
// it (curl_library.cpp, openssl_library.cpp). Each says, once, why its feature is unavailable when the library or one
// of its functions cannot be found.
//
//   constexpr base::net::LoadedLater libcurl{"libcurl.so.4", "libcurl", "HTTP"};
//   auto table = base::net::load_functions<Curl>(libcurl, [](void* library, Curl& curl) {
//       return base::net::resolve(library, "curl_easy_init", curl.curl_easy_init) && ...;
//   });                                                   // all null when the library or a function is missing

#include <dlfcn.h>

#include <string_view>

namespace base::net {

struct LoadedLater {
    const char* soname;        // the ABI the program's declarations come from
    std::string_view name;     // for messages: "libcurl", "OpenSSL"
    std::string_view feature;  // what needs it: "HTTP", "TLS"
};

// dlopen with RTLD_NOW | RTLD_LOCAL; null, after the warning "{feature} is unavailable: cannot load {name}: {reason}",
// when it fails. The library stays loaded for the life of the process.
void* open_library(const LoadedLater& library);

// The warning "{feature} is unavailable: {name} lacks a function: {reason}", for a lookup that failed.
void report_missing_function(const LoadedLater& library);

// Looks `name` up in an opened library; false when it has no such function.
template <class Function>
bool resolve(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

// Opens `library` and fills a table of its functions: `resolve_all(handle, table)` looks each one up with resolve and
// says whether all were found. The table is all null, after the warning, when the library or a function is missing.
template <class Table, class ResolveAll>
Table load_functions(const LoadedLater& library, ResolveAll resolve_all) {
    void* handle = open_library(library);
    if (handle == nullptr) return {};
    Table table;
    if (!resolve_all(handle, table)) {
        report_missing_function(library);
        return {};
    }
    return table;
}

}  // namespace base::net
