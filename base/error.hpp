#pragma once
// The error value every fallible call returns: a root message plus the context messages callers added on the way
// out. Shown joined with ": ", outermost first ("loading watchlist: reading /x: No such file").
//
// `Result<T>` is a small value-or-error type with the std::expected surface we use. It is our own because the fuzz
// build (clang 14 on libstdc++ 12) has no std::expected. `Result<T, E>` carries a richer error E (an Error with a
// kind callers branch on); it hands its error to a plain `Result<U>` by slicing it to the Error.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Adds an outer context message, as the caller that saw the failure would describe it.
    Error& context(std::string outer) & {
        chain_.push_back(std::move(outer));
        return *this;
    }
    Error&& context(std::string outer) && { return std::move(context(std::move(outer))); }

    // The messages, outermost first.
    std::vector<std::string> chain() const { return {chain_.rbegin(), chain_.rend()}; }
    // The innermost message: what actually failed.
    const std::string& root() const { return chain_.front(); }
    // The outermost message alone.
    const std::string& outer() const { return chain_.back(); }
    // The whole chain joined with ": ", outermost first: the text users see.
    std::string to_string() const {
        std::string out;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            if (!out.empty()) out += ": ";
            out += *it;
        }
        return out;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;  // innermost first, so adding context is a push_back
};

// Wraps an error for returning from a function whose result type is Result<T> (or Result<T, E>).
template <class E>
struct FailureOf {
    E error;
};
using Failure = FailureOf<Error>;
inline Failure fail(std::string message) { return Failure{Error(std::move(message))}; }
inline Failure fail(Error error) { return Failure{std::move(error)}; }

template <class E>
inline constexpr bool is_failure = false;
template <class E>
inline constexpr bool is_failure<FailureOf<E>> = true;

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                 !is_failure<std::remove_cvref_t<U>> && !std::is_base_of_v<Error, std::remove_cvref_t<U>>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class F>
        requires std::is_convertible_v<F&&, E>
    Result(FailureOf<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(state_); }
    const T& value() const& { assert(has_value()); return std::get<0>(state_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& { return has_value() ? value() : static_cast<T>(std::forward<U>(fallback)); }

    E& error() & { assert(!has_value()); return std::get<1>(state_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

    // Adds context to an error; a value passes through unchanged.
    Result context(std::string outer) && {
        if (!has_value()) std::get<1>(state_).context(std::move(outer));
        return std::move(*this);
    }

private:
    std::variant<T, E> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Failure failure) : error_(std::move(failure.error)), ok_(false) {}

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    void value() const { assert(ok_); }

    Error& error() & { assert(!ok_); return error_; }
    const Error& error() const& { assert(!ok_); return error_; }
    Error&& error() && { assert(!ok_); return std::move(error_); }

    Result context(std::string outer) && {
        if (!ok_) error_.context(std::move(outer));
        return std::move(*this);
    }

private:
    Error error_{""};
    bool ok_ = true;
};

using Status = Result<void>;
inline Status ok() { return {}; }

}  // namespace base
