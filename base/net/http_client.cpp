#include "base/net/http_client.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "base/log.hpp"
#include "base/net/test_seam.hpp"

namespace base::net {
namespace {

namespace asio = boost::asio;

constexpr std::string_view log_target = "veltrano::http";
constexpr std::chrono::milliseconds fallback_timeout{30'000};
constexpr long max_redirects = 5;
constexpr const char* system_ca_folder = "/etc/ssl/certs";

void init_curl_once() {
    static const bool initialized = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialized;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // ASCII only, whatever the process locale says.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// What one transfer collects; curl's callbacks write into it.
struct Transfer {
    std::size_t max_body = 0;
    bool body_too_large = false;
    std::string body;
    std::vector<Header> headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > transfer.max_body - transfer.body.size()) {
        transfer.body_too_large = true;
        return 0;  // makes curl abort the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();  // a new response (after a redirect or a 100 Continue)
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        transfer.headers.push_back(
            Header{lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))), false});
    }
    return bytes;
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool append(std::unique_ptr<curl_slist, SlistFree>& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
}

Result<HttpResponse> perform(const HttpClientOptions& options, const HttpRequest& request) {
    init_curl_once();
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) return fail("cannot start an HTTP transfer");
    CURL* curl = handle.get();

    auto timeout = request.timeout.value_or(options.timeout);
    if (timeout <= std::chrono::milliseconds::zero()) timeout = fallback_timeout;
    const long timeout_ms = static_cast<long>(timeout.count());

    Transfer transfer;
    transfer.max_body = options.max_body;
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistFree> header_lines;
    for (const auto& header : request.headers) {
        if (header.name.empty() || has_line_break(header.name) || header.name.find(':') != std::string::npos) {
            return fail("invalid request header name");
        }
        if (has_line_break(header.value)) {
            return fail("request header " + header.name + " holds a line break");
        }
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append(header_lines, line)) return fail("out of memory building request headers");
    }
    // A POST waits a second for "100 Continue" on larger bodies unless told not to.
    if (request.method == Method::post && !append(header_lines, "Expect:")) {
        return fail("out of memory building request headers");
    }

    std::unique_ptr<curl_slist, SlistFree> connect_to;
    std::string no_proxy;
    std::string extra_ca;
    if (auto seam = current_test_seam()) {
        for (const auto& route : seam->routes) {
            const std::string line = route.host + ":" + std::to_string(route.port) + ":127.0.0.1:" +
                                     std::to_string(route.loopback_port);
            if (!append(connect_to, line)) return fail("out of memory building the test routes");
            no_proxy += route.host + ",";
        }
        extra_ca = seam->extra_ca.string();
    }

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (header_lines) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines.get());
    if (request.method == Method::post) {
        const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (connect_to) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
        // Test routes lead to loopback; a proxy from the environment must not take them elsewhere.
        no_proxy += "localhost,127.0.0.1";
        curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    }
    if (!extra_ca.empty()) {
        // The extra CA is trusted in addition to the system's, never instead: the system's stay reachable through
        // the hashed folder, which OpenSSL reads lazily (parsing the whole bundle per request costs 100+ ms).
        curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, system_ca_folder);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.body_too_large) {
        return fail("reply body larger than " + std::to_string(options.max_body) + " bytes");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return fail("timed out after " + std::to_string(timeout_ms) + " ms");
    }
    if (code != CURLE_OK) {
        // curl's own text names hosts and reasons, never header values or the query.
        return fail(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    response.headers = std::move(transfer.headers);
    return response;
}

Result<HttpResponse> perform_logged(const HttpClientOptions& options, const HttpRequest& request) {
    auto result = perform(options, request);
    if (log::enabled(log_target, log::Level::debug)) {
        // Only the redacted address: the query and user part may hold keys, header values are never logged.
        const std::string_view method = request.method == Method::post ? "POST" : "GET";
        if (result) {
            log::debug(log_target, "{} {}: status {}, {} bytes", method, redact_url(request.url), result->status,
                       result->body.size());
        } else {
            log::debug(log_target, "{} {} failed: {}", method, redact_url(request.url), result.error().to_string());
        }
    }
    return result;
}

Result<HttpResponse> perform_catching(const HttpClientOptions& options, const HttpRequest& request) {
    try {
        return perform_logged(options, request);
    } catch (const std::exception& e) {
        return fail(std::string("HTTP transfer failed: ") + e.what());
    } catch (...) {
        return fail("HTTP transfer failed");
    }
}

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {
    init_curl_once();
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

Result<HttpResponse> HttpClient::send_blocking(const HttpRequest& request) const {
    return perform_catching(impl_->options, request);
}

async::Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
    // The transfer runs on its own thread with its own copy of everything it needs, so neither this client nor the
    // awaiting task has to outlive it; the result is posted back to the awaiting task's executor. The job is held
    // through a shared pointer: g++ 12 mis-copies lambda captures that live inside a co_await expression.
    struct Job {
        HttpClientOptions options;
        HttpRequest request;
    };
    auto job = std::make_shared<const Job>(Job{impl_->options, std::move(request)});
    auto initiation = [job](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        std::thread([job, handler = std::move(handler), work = std::move(work)]() mutable {
            Result<HttpResponse> result = perform_catching(job->options, job->request);
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
            work.reset();
        }).detach();
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<HttpResponse>)>(
        std::move(initiation), asio::use_awaitable);
}

std::string percent_encode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

std::string redact_url(std::string_view url) {
    std::string_view scheme;
    std::string_view rest = url;
    if (const auto separator = url.find("://"); separator != std::string_view::npos) {
        scheme = url.substr(0, separator);
        rest = url.substr(separator + 3);
    }
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (const auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    std::string out;
    if (!scheme.empty()) {
        out += scheme;
        out += "://";
    }
    out += authority;
    out += path;
    return out;
}

}  // namespace base::net
