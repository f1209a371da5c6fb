#pragma once
// Runs a task to its end from a test thread, for result types without a default value (block_on needs one).

#include <optional>
#include <utility>

#include "base/async/runtime.hpp"

namespace market_tests {

template <class T>
T run_task(base::async::Runtime& runtime, base::async::Task<T> task) {
    auto wrapped = [](base::async::Task<T> inner) -> base::async::Task<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return std::move(*runtime.block_on(wrapped(std::move(task))));
}

}  // namespace market_tests
