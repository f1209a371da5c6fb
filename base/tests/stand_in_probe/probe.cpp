// Calls the stand-ins of one library ("libcurl" or "openssl") as the program's code does, and prints on one line what
// each call answered, so that a test can run it with that library missing. The warnings go to standard error.

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/log.hpp"

namespace {

const char* null_or_not(const void* pointer) { return pointer == nullptr ? "null" : "object"; }

std::string call_libcurl() {
    std::string said = std::string("init ") + std::to_string(curl_global_init(CURL_GLOBAL_DEFAULT));
    CURL* easy = curl_easy_init();
    said += std::string(", easy ") + null_or_not(easy);
    said += std::string(", setopt ") + std::to_string(curl_easy_setopt(easy, CURLOPT_URL, "https://example.com/"));
    said += std::string(", multi ") + null_or_not(curl_multi_init());
    said += std::string(", strerror \"") + curl_easy_strerror(CURLE_OK) + "\"";
    return said;
}

std::string call_openssl() {
    const SSL_METHOD* method = TLS_client_method();
    std::string said = std::string("method ") + null_or_not(method);
    said += std::string(", context ") + null_or_not(SSL_CTX_new(method));
    said += std::string(", digest ") + null_or_not(EVP_MD_CTX_new());
    said += ", error " + std::to_string(ERR_get_error());
    try {
        base::digest::Sha256 hash;
        said += ", sha256 made";
    } catch (const std::exception& failure) {
        said += std::string(", sha256 \"") + failure.what() + "\"";
    }
    return said;
}

}  // namespace

int main(int argc, char** argv) {
    base::log::init("warn", base::log::Sink::standard_error);
    const std::string_view library = argc > 1 ? argv[1] : "";
    std::string said;
    if (library == "libcurl") {
        said = call_libcurl();
    } else if (library == "openssl") {
        said = call_openssl();
    } else {
        std::fputs("usage: stand_in_probe libcurl|openssl\n", stderr);
        return 2;
    }
    std::puts(said.c_str());
    base::log::flush();
    return 0;
}
