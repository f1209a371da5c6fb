/*
 * Turns a kit Request into the transport's Outgoing record and runs the host's blocking transport
 * on a worker thread. The app record must already be stored: outgoing takes the user agent's id
 * and version from it and gives nothing without it. get wraps send for a bare GET, and get_ok
 * wraps get, keeping only the body of a 2xx answer.
 */
#include "desktop-kit/src/http.hpp"

#include "desktop-kit/src/app.hpp"

namespace desktop_kit::http {

std::optional<Outgoing> outgoing(Request request) {
    const app::App* app = app::get();
    if (app == nullptr) return std::nullopt;
    std::string user_agent;
    // For id "tool", version "1.2" and purpose "updates" this gives "tool/1.2 (updates)".
    user_agent.append(app->id).append("/").append(app->version).append(" (").append(request.purpose).append(")");
    return Outgoing{.url = std::move(request.url),
                    .user_agent = std::move(user_agent),
                    .headers = std::move(request.headers),
                    .body = std::move(request.body),
                    .timeout = request.timeout,
                    .post = request.post,
                    .max_body = request.max_body};
}

webui::Task<std::optional<Response>> send(Request request) {
    const app::App* app = app::get();
    std::optional<Outgoing> out = outgoing(std::move(request));
    // outgoing gives nullopt exactly when the record is absent, so the short-circuit reads
    // app->http only once app is known to be non-null; an empty transport function also ends in
    // nullopt.
    if (!out || !app->http) co_return std::nullopt;
    // A transport that throws counts as no answer, like any other failure of it.
    auto perform = [transport = app->http, out = std::move(*out)]() mutable -> std::optional<Response> {
        try {
            return transport(std::move(out));
        } catch (...) {
            return std::nullopt;
        }
    };
    co_return co_await webui::on_worker(std::move(perform));
}

webui::Task<std::optional<Response>> get(std::string url, std::chrono::nanoseconds timeout, std::string_view purpose,
                                         std::optional<std::size_t> max_body) {
    // Arguments are built outside the co_await expression: g++ 12 destroys temporaries in it twice.
    Request request{.url = std::move(url), .timeout = timeout, .purpose = purpose, .max_body = max_body};
    webui::Task<std::optional<Response>> sending = send(std::move(request));
    co_return co_await sending;
}

webui::Task<std::optional<std::string>> get_ok(std::string url, std::chrono::nanoseconds timeout,
                                               std::string_view purpose, std::optional<std::size_t> max_body) {
    webui::Task<std::optional<Response>> getting = get(std::move(url), timeout, purpose, max_body);
    std::optional<Response> answer = co_await getting;
    // The range is 200 to 299 inclusive; a 204 answer gives an empty string, not nullopt.
    if (!answer || answer->status < 200 || answer->status > 299) co_return std::nullopt;
    co_return std::move(answer->body);
}

}  // namespace desktop_kit::http
