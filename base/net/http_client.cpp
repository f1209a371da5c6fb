/*
 * Sends HTTP GET and POST requests through a CurlLoop. make_transfer builds an HttpTransfer whose
 * prepare checks the request headers and sets the easy handle's options; the loop then calls
 * on_start to set the time still left, curl feeds on_header and on_body as the response arrives,
 * and finished turns the curl code plus the collected state into an HttpResult, logs it and passes
 * it to the completion. send_blocking waits on a promise while the background loop runs the
 * transfer; send suspends a coroutine on a Waiter whose parked handler goes to the transfer's end
 * or to a cancellation, whichever takes it first. reason_phrase, percent_encode and redact_url are
 * standalone text helpers.
 */
#include "base/net/http_client.hpp"

#include <charconv>
#include <future>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>

#include "base/async/detail/pending.hpp"
#include "base/log.hpp"
#include "base/net/curl_loop.hpp"
#include "base/net/reply_body.hpp"
#include "base/net/test_seam.hpp"
#include "base/net/trust_store.hpp"

namespace base::net {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view log_target = "veltrano::http";
// Used whenever the effective timeout is zero or negative.
constexpr std::chrono::milliseconds fallback_timeout{30'000};
constexpr long max_redirects = 5;

std::string lower(std::string_view text) {
    std::string out(text);
    // ASCII only, whatever the process locale says.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Also strips CR and LF, because curl passes header lines with their line ending still on.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// On success the returned head is taken over; on failure `list` keeps whatever it already held.
bool append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // Released before reset: for a non-empty list curl returns the same head, and reset would
    // otherwise free the list just grown.
    list.release();
    list.reset(grown);
    return true;
}

HttpError error(HttpErrorKind kind, std::string message) { return HttpError(kind, std::move(message)); }
FailureOf<HttpError> failed(HttpErrorKind kind, std::string message) { return {error(kind, std::move(message))}; }

// Hands every TLS connection the process's one trust store instead of letting curl parse the CA bundle again.
CURLcode use_shared_trust_store(CURL*, void* ssl_context, void* store) {
    // The "set1" call takes its own reference, so every TLS context shares the one store without
    // taking it over.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// One transfer: the easy handle, every text it points at, and what the peer sent so far. Lives until the loop is done
// with it, whoever stopped waiting for it.
class HttpTransfer final : public CurlTransfer {
public:
    using Completion = std::function<void(HttpResult)>;

    // The request's timeout overrides the client's; a zero one becomes 30 000 ms, and the deadline
    // counts from `called`, not from when the loop starts the transfer.
    HttpTransfer(const HttpClientOptions& options, HttpRequest request, Clock::time_point called)
        : request_(std::move(request)), options_user_agent_(options.user_agent) {
        timeout_ = request_.timeout.value_or(options.timeout);
        if (timeout_ <= std::chrono::milliseconds::zero()) timeout_ = fallback_timeout;
        deadline_ = called + timeout_;
        max_body_ = request_.max_body.value_or(options.max_body);
    }

    // Builds the easy handle; an error when the request cannot be sent as given.
    std::optional<HttpError> prepare();

    // Must be set before the loop starts the transfer; finished calls it at most once.
    void on_done(Completion completion) { completion_ = std::move(completion); }

    CURL* easy() const override { return handle_.get(); }

    // Rounded up so 0.4 ms left becomes 1 ms rather than 0, which curl reads as no timeout;
    // returning false when the deadline passed while the transfer was queued makes the loop finish
    // it as timed out.
    bool on_start() override {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        curl_easy_setopt(easy(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // Connecting may use the whole time left, not a separate budget.
        curl_easy_setopt(easy(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
        return true;
    }

    void finished(CURLcode code) override {
        HttpResult result = outcome(code);
        log_outcome(result);
        // Exchanged out so a later call finds nothing and whatever the completion captured is
        // released.
        if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(result));
    }

    // Releases the waiter the completion holds without answering it.
    void dropped() override { completion_ = nullptr; }

    void log_outcome(const HttpResult& result) const;

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);

    HttpResult outcome(CURLcode code);
    bool headers_end();

    HttpRequest request_;
    std::string options_user_agent_;
    std::chrono::milliseconds timeout_{};
    Clock::time_point deadline_;
    std::size_t max_body_ = 0;

    std::unique_ptr<CURL, CurlFree> handle_;
    Slist header_lines_;
    Slist connect_to_;
    std::string no_proxy_;
    std::string extra_ca_;
    // Curl writes its failure detail here; zero-filled so an empty first byte means curl wrote
    // nothing.
    char error_text_[CURL_ERROR_SIZE] = {};

    // What the peer sent: the headers of the latest response, and its body once the final headers are in.
    long status_ = 0;
    // Tells a redirect curl follows (3xx with Location) from a final 3xx reply.
    bool has_location_ = false;
    std::optional<std::size_t> content_length_;
    // Also decides whether a failure counts as a body or a send error in outcome.
    bool reply_started_ = false;  // the final response's headers have all arrived
    bool too_large_ = false;
    bool out_of_memory_ = false;
    std::vector<Header> headers_;
    ReplyBody body_;

    Completion completion_;
};

// Names that are empty or hold ':', CR or LF, and values holding CR or LF, are refused, so no
// request header can add lines of its own.
std::optional<HttpError> HttpTransfer::prepare() {
    handle_.reset(curl_easy_init());
    if (!handle_) return error(HttpErrorKind::invalid_request, "cannot start an HTTP transfer");
    CURL* curl = handle_.get();

    for (const auto& header : request_.headers) {
        if (header.name.empty() || has_line_break(header.name) || header.name.find(':') != std::string::npos) {
            return error(HttpErrorKind::invalid_request, "invalid request header name");
        }
        if (has_line_break(header.value)) {
            return error(HttpErrorKind::invalid_request, "request header " + header.name + " holds a line break");
        }
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append(header_lines_, line)) {
            return error(HttpErrorKind::invalid_request, "out of memory building request headers");
        }
    }
    // A POST waits a second for "100 Continue" on larger bodies unless told not to.
    if (request_.method == Method::post && !append(header_lines_, "Expect:")) {
        return error(HttpErrorKind::invalid_request, "out of memory building request headers");
    }

    if (auto seam = current_test_seam()) {
        for (const auto& route : seam->routes) {
            const std::string line = route.host + ":" + std::to_string(route.port) + ":127.0.0.1:" +
                                     std::to_string(route.loopback_port);
            if (!append(connect_to_, line)) {
                return error(HttpErrorKind::invalid_request, "out of memory building the test routes");
            }
            no_proxy_ += route.host + ",";
        }
        extra_ca_ = seam->extra_ca.string();
    }

    // The buffer is a member, so it stays valid as long as the handle.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);
    // Keeps curl from using signals for its timeouts, which would touch the whole multithreaded
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects may only lead to https, so a reply cannot send the request to plain http or
    // another scheme.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl check that the certificate names the host, not just that it chains to a trusted
    // root.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
    // The callbacks get this object, which stays put because it is held by a shared_ptr for the
    // whole transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    if (!options_user_agent_.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options_user_agent_.c_str());
    if (header_lines_) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines_.get());
    if (request_.method == Method::post) {
        // Curl reads the body from this pointer during the transfer; it lives in request_. A POST
        // without a body sends zero bytes.
        const std::string_view body = request_.body ? std::string_view(*request_.body) : std::string_view();
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size is given explicitly, so bodies holding NUL bytes are sent whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (connect_to_) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to_.get());
        // Test routes lead to loopback; a proxy from the environment must not take them elsewhere.
        no_proxy_ += "localhost,127.0.0.1";
        curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy_.c_str());
    }
    // One trust store per process (plus the test CA when a test installed one), shared by every connection. Without
    // it curl would load the CA bundle for each new connection; where the TLS library offers no such hook, curl's
    // own defaults stay and verification is still on.
    if (X509_STORE* store = shared_trust_store(extra_ca_);
        store != nullptr && curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &use_shared_trust_store) == CURLE_OK) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store);
        // Cleared so curl loads no CA file or directory of its own; the shared store replaces
        // them.
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else if (!extra_ca_.empty()) {
        // Without the hook, the test CA file becomes curl's CA bundle.
        curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_.c_str());
    }
    return std::nullopt;
}

// Runs on the blank line ending a header block; returning false aborts the transfer. A 301 with
// Location is skipped, while a 304 without one is the reply.
bool HttpTransfer::headers_end() {
    // 1xx answers and redirects that curl follows are not the reply: their ends start nothing.
    if (status_ < 200 || (status_ >= 300 && status_ <= 399 && has_location_)) return true;
    reply_started_ = true;
    // A declared length above the cap aborts at once; otherwise the body reserves that much up
    // front.
    if (content_length_) {
        if (*content_length_ > max_body_) {
            too_large_ = true;
            return false;  // before a byte of the body is read
        }
        try {
            body_.expect(*content_length_);
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            return false;
        }
    }
    return true;
}

// Curl calls this once per header line, the status line and the closing blank line included;
// returning anything but `bytes` aborts the transfer.
std::size_t HttpTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    try {
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or a 100 Continue).
            transfer.headers_.clear();
            transfer.status_ = 0;
            transfer.has_location_ = false;
            transfer.content_length_.reset();
            transfer.reply_started_ = false;
            if (const auto space = line.find(' '); space != std::string_view::npos) {
                // From "HTTP/1.1 404 Not Found" this takes "404"; if parsing fails the status
                // stays 0.
                const std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), transfer.status_);
            }
            return bytes;
        }
        // A blank line, after trimming CR and LF, ends the current block.
        if (trim(line).empty()) return transfer.headers_end() ? bytes : 0;
        const auto colon = line.find(':');
        // Lines without a colon, or starting with one, are dropped.
        if (colon != std::string_view::npos && colon > 0) {
            // Names are stored lowercased, so lookups need not care about case.
            std::string name = lower(trim(line.substr(0, colon)));
            const std::string_view value = trim(line.substr(colon + 1));
            if (name == "location") transfer.has_location_ = true;
            if (name == "content-length") {
                std::size_t length = 0;
                const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), length);
                // Too long for a size_t is above any cap; a malformed value is curl's to refuse.
                if (failure == std::errc::result_out_of_range) length = static_cast<std::size_t>(-1);
                if (failure == std::errc() || failure == std::errc::result_out_of_range) transfer.content_length_ = length;
                (void)end;
            }
            transfer.headers_.push_back(Header{std::move(name), std::string(value), false});
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        transfer.out_of_memory_ = true;
        return 0;
    }
}

// The check is written as a subtraction so it cannot overflow: with a cap of 100 and 90 bytes
// held, a 20-byte chunk exceeds the 10 left and aborts.
std::size_t HttpTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t bytes = size * count;
    // Any body byte means the reply has started, so later failures count as body errors.
    transfer.reply_started_ = true;
    if (bytes > transfer.max_body_ - transfer.body_.size()) {
        transfer.too_large_ = true;
        return 0;  // makes curl abort the transfer
    }
    try {
        transfer.body_.append(std::string_view(data, bytes), transfer.max_body_);
    } catch (const std::bad_alloc&) {
        transfer.out_of_memory_ = true;
        return 0;
    }
    return bytes;
}

HttpResult HttpTransfer::outcome(CURLcode code) {
    // Checked first, because curl reports an aborted write with its own error code.
    if (too_large_) {
        return failed(HttpErrorKind::too_large, "reply body larger than " + std::to_string(max_body_) + " bytes");
    }
    if (code == CURLE_OK) {
        HttpResponse response;
        // After redirects curl reports the status of the last response.
        curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &response.status);
        try {
            response.body = body_.take();
        } catch (const std::bad_alloc&) {
            return failed(HttpErrorKind::body, "out of memory reading the reply body");
        }
        response.headers = std::move(headers_);
        return response;
    }
    long redirects = 0;
    curl_easy_getinfo(easy(), CURLINFO_REDIRECT_COUNT, &redirects);
    const bool unusable_address =
        code == CURLE_URL_MALFORMAT || (code == CURLE_UNSUPPORTED_PROTOCOL && redirects == 0 && status_ == 0);
    const HttpErrorKind kind = unusable_address ? HttpErrorKind::invalid_request
                               : reply_started_ ? HttpErrorKind::body
                                                : HttpErrorKind::send;
    // Out of memory takes precedence over curl's code, which only reports the aborted callback.
    if (out_of_memory_) return failed(kind, "out of memory reading the reply");
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return failed(kind, "timed out after " + std::to_string(timeout_.count()) + " ms");
    }
    // curl's own text names hosts and reasons, never header values or the query.
    return failed(kind, error_text_[0] != '\0' ? std::string(error_text_) : std::string(curl_easy_strerror(code)));
}

void HttpTransfer::log_outcome(const HttpResult& result) const {
    // Checked first so the URL is not redacted for a line that would be dropped.
    if (!log::enabled(log_target, log::Level::debug)) return;
    // Only the redacted address: the query and user part may hold keys, header values are never logged.
    const std::string_view method = request_.method == Method::post ? "POST" : "GET";
    if (result) {
        log::debug(log_target, "{} {}: status {}, {} bytes", method, redact_url(request_.url), result->status,
                   result->body.size());
    } else {
        log::debug(log_target, "{} {} failed: {}", method, redact_url(request_.url), result.error().to_string());
    }
}

// A new transfer for the request, or the reason it cannot be sent.
Result<std::shared_ptr<HttpTransfer>, HttpError> make_transfer(const HttpClientOptions& options, HttpRequest request,
                                                               Clock::time_point called) {
    auto transfer = std::make_shared<HttpTransfer>(options, std::move(request), called);
    // A refused request is logged like a finished one, then returned as its error.
    if (auto refused = transfer->prepare()) {
        HttpResult refusal = FailureOf<HttpError>{std::move(*refused)};
        transfer->log_outcome(refusal);
        return FailureOf<HttpError>{std::move(refusal).error()};
    }
    return transfer;
}

// The loop of the io_context the executor belongs to; the process's background loop for any other executor.
CurlLoop& loop_for(const async::Executor& executor) {
    using Plain = asio::io_context::executor_type;
    // A strand over an io_context is unwrapped to find that context, so the transfer shares the
    // task's own reactor.
    if (const auto* strand = executor.target<asio::strand<Plain>>()) {
        return asio::use_service<CurlLoop>(strand->get_inner_executor().context());
    }
    if (const auto* plain = executor.target<Plain>()) return asio::use_service<CurlLoop>(plain->context());
    // Any other executor type uses the process-wide loop.
    return CurlLoop::background();
}

// The waiting side of one `send`: whoever takes the parked handler first (the transfer's end or a cancellation)
// completes it; the other finds it gone.
struct Waiter {
    using Outcome = std::optional<HttpResult>;
    std::mutex mutex;
    std::unique_ptr<async::detail::PendingHandler<Outcome>> handler;
    Outcome outcome;
};

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

// The completion refers to `done` on this stack; get returns only once finished has set it.
HttpResult HttpClient::send_blocking(const HttpRequest& request) const {
    auto transfer = make_transfer(impl_->options, request, Clock::now());
    if (!transfer) return FailureOf<HttpError>{std::move(transfer).error()};
    std::promise<HttpResult> done;
    auto answered = done.get_future();
    (*transfer)->on_done([&done](HttpResult result) { done.set_value(std::move(result)); });
    // The loop keeps its own reference to the transfer while it runs.
    CurlLoop::background().start(*transfer);
    // The deadline ends every transfer, so this wait ends too.
    return answered.get();
}

async::Task<HttpResult> HttpClient::send(HttpRequest request) const {
    // The deadline counts from here, not from when the loop gets to the transfer.
    const auto called = Clock::now();
    auto made = make_transfer(impl_->options, std::move(request), called);
    if (!made) co_return FailureOf<HttpError>{std::move(made).error()};
    std::shared_ptr<HttpTransfer> transfer = std::move(*made);
    // Picks the loop of the coroutine's own executor.
    CurlLoop& loop = loop_for(co_await asio::this_coro::executor);

    auto waiter = std::make_shared<Waiter>();
    // Run by async_initiate with the coroutine's handler; the transfer is started only after the
    // handler is parked.
    auto initiate = [waiter, transfer, &loop](auto handler) {
        using Outcome = Waiter::Outcome;
        auto pending = async::detail::make_pending<Outcome>(std::move(handler));
        // A cancelled wait ends at once; the loop drops the transfer when it gets to it.
        pending->on_cancel([raw = waiter.get(), weak = std::weak_ptr<HttpTransfer>(transfer), &loop] {
            std::unique_ptr<async::detail::PendingHandler<Outcome>> handler;
            {
                std::lock_guard lock(raw->mutex);
                handler = std::move(raw->handler);
            }
            // The transfer's end already took the handler, so there is nothing to cancel.
            if (!handler) return;
            if (auto running = weak.lock()) loop.abort(std::move(running));
            // Completes with the aborted error and no outcome.
            async::detail::dispatch(std::move(handler), async::detail::aborted(), Outcome{});
        });
        {
            std::lock_guard lock(waiter->mutex);
            // Parked before the completion is set and the transfer started, so even an immediate
            // end finds it.
            waiter->handler = std::move(pending);
        }
        // Runs on the loop; the finishing step runs on the task's executor.
        transfer->on_done([waiter](HttpResult result) {
            std::lock_guard lock(waiter->mutex);
            // A cancellation got here first; the result is discarded.
            if (!waiter->handler) return;
            waiter->outcome.emplace(std::move(result));
            // Resumes the coroutine on its own executor rather than the loop's thread; the handler
            // is taken again under the lock because a cancellation may come in between.
            waiter->handler->post_to_executor([waiter] {
                std::unique_ptr<async::detail::PendingHandler<Outcome>> handler;
                Outcome outcome;
                {
                    std::lock_guard lock(waiter->mutex);
                    handler = std::move(waiter->handler);
                    if (!handler) return;
                    outcome = std::move(waiter->outcome);
                }
                async::detail::invoke(std::move(handler), async::detail::sys::error_code{}, std::move(outcome));
            });
        });
        loop.start(transfer);
    };
    Waiter::Outcome outcome =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                      void(async::detail::sys::error_code, Waiter::Outcome)>(std::move(initiate),
                                                                                            asio::use_awaitable);
    // Reached only after a normal completion, where the outcome is always set; an aborted wait
    // makes the co_await throw instead.
    co_return std::move(*outcome);
}

// Only common 4xx and 5xx codes are named; any other status gives an empty view.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 418: return "I'm a teapot";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 429: return "Too Many Requests";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return {};
    }
}

// Letters, digits and "-._~" pass through; every other byte becomes uppercase %XX, e.g. "a b/é"
// gives "a%20b%2F%C3%A9".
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
    // The last '@' ends the user part, so an '@' inside the password is removed too.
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
