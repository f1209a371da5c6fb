/*
 * Builds Jupiter requests and keeps the sliding one-minute request budget that every holder of the
 * shared JupiterApi draws from. The constructor fixes the key, base address and rate once; get and
 * post copy them into each new request. take_or_wait, try_take and held each read the clock, lock
 * the mutex and prune the stamp deque before counting, and each granted request appends one stamp
 * of the current instant at the back. take repeats take_or_wait and sleeps through the injected
 * sleeper with no lock held.
 */
#include "veltrano-core/src/jupiter.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "base/utf8.hpp"

namespace veltrano_core::jupiter {

namespace {

// The budget's span: prune drops stamps this old, and a refused attempt waits until the oldest
// stamp reaches it.
constexpr auto window = std::chrono::seconds(60);
constexpr auto min_sleep = std::chrono::milliseconds(10);

// A pasted key often brings white space along, Unicode's too (a no-break space from a web page): none of it is key.
std::optional<std::string> trimmed_key(std::optional<std::string> key) {
    if (!key) return std::nullopt;
    const std::string_view text = base::utf8::trim(*key);
    // A key of nothing but white space becomes no key, so the base address and default rate fall
    // back to keyless.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

// Stops at the first stamp still young, so it relies on oldest-first order; a stamp not earlier
// than `now` is never dropped.
void prune(std::deque<base::SteadyInstant>& stamps, base::SteadyInstant now) {
    // Ages are counted in whole seconds: a stamp 59.9 s old still counts, one 60 s old does not.
    while (!stamps.empty() && now > stamps.front() &&
           std::chrono::duration_cast<std::chrono::seconds>(now - stamps.front()) >= window) {
        stamps.pop_front();
    }
}

std::shared_ptr<JupiterApi> JupiterApi::create(std::optional<std::string> key, std::optional<std::uint32_t> rpm,
                                               const base::Clock& clock, Sleeper sleep) {
    return std::shared_ptr<JupiterApi>(new JupiterApi(std::move(key), rpm, clock, std::move(sleep)));
}

// key_ is declared and so initialised first, which base_ and rpm_ depend on; with a key and no
// rate rpm_ is 60, and a rate of 0 becomes 1.
JupiterApi::JupiterApi(std::optional<std::string> key, std::optional<std::uint32_t> rpm, const base::Clock& clock,
                       Sleeper sleep)
    : key_(trimmed_key(std::move(key))),
      base_(key_ ? keyed_base : keyless_base),
      rpm_(std::max<std::uint32_t>(1, rpm.value_or(key_ ? keyed_rpm : keyless_rpm))),
      clock_(&clock),
      sleep_(std::move(sleep)) {
    if (!sleep_) sleep_ = [](std::chrono::nanoseconds span) { return base::async::sleep_for(span); };
}

base::net::HttpRequest JupiterApi::request(base::net::Method method, std::string_view path) const {
    base::net::HttpRequest request;
    request.method = method;
    request.url = base_;
    request.url += path;
    if (key_) request.headers.push_back(base::net::Header{"x-api-key", *key_, /*sensitive=*/true});
    return request;
}

base::net::HttpRequest JupiterApi::get(std::string_view path) const { return request(base::net::Method::get, path); }

base::net::HttpRequest JupiterApi::post(std::string_view path) const {
    return request(base::net::Method::post, path);
}

std::optional<std::chrono::nanoseconds> JupiterApi::take_or_wait(std::uint32_t n) {
    // More than the whole budget could never fit: take all of it once the window is empty.
    n = std::min(n, rpm_);
    const auto now = clock_->steady_now();
    std::lock_guard lock(mutex_);
    prune(stamps_, now);
    // Example: rpm 30, 28 stamps held, n 5: 33 exceeds 30, so nothing is recorded and the time
    // until the oldest stamp turns 60 s old is returned.
    if (stamps_.size() + n <= rpm_) {
        stamps_.insert(stamps_.end(), n, now);
        return std::nullopt;
    }
    const auto expires = stamps_.front() + window;
    return expires > now ? std::chrono::nanoseconds(expires - now) : std::chrono::nanoseconds::zero();
}

base::async::Task<void> JupiterApi::take(std::uint32_t n) {
    while (auto wait = take_or_wait(n)) {
        co_await sleep_(std::max<std::chrono::nanoseconds>(*wait, min_sleep));
    }
}

bool JupiterApi::try_take(std::uint32_t n, std::uint32_t reserve) {
    const auto now = clock_->steady_now();
    std::lock_guard lock(mutex_);
    prune(stamps_, now);
    // The sum is widened to 64 bits so a large n plus reserve cannot wrap; example: rpm 60, 50
    // held, n 1, reserve 10 gives 61, refused.
    if (static_cast<std::uint64_t>(stamps_.size()) + n + reserve > rpm_) return false;
    stamps_.insert(stamps_.end(), n, now);
    return true;
}

std::size_t JupiterApi::held() {
    const auto now = clock_->steady_now();
    std::lock_guard lock(mutex_);
    prune(stamps_, now);
    return stamps_.size();
}

std::chrono::nanoseconds JupiterApi::feed_poll_every() const {
    // Example: rpm 30 leaves 20 spare, 60 / 10 = 6 s; rpm 60 gives 60 / 25 = 2.4 s; rpm 12 or less
    // gives 60 s; the 1 s floor applies from rpm 130.
    std::uint32_t spare = rpm_ >= 10 ? rpm_ - 10 : 0;
    if (spare < 3) spare = 2;
    const double seconds = 60.0 / (static_cast<double>(spare) * 0.5);
    const auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    return std::max<std::chrono::nanoseconds>(interval, std::chrono::seconds(1));
}

std::string JupiterApi::describe() const {
    return std::string(key_ ? "API key" : "keyless") + " \xC2\xB7 " + base::format_uint(rpm_) + " req/min";
}

}  // namespace veltrano_core::jupiter
