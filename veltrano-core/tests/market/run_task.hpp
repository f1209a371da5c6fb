#pragma once
// Test helpers for tasks: one runtime for the whole test program, and running a task to its end from a test thread.

#include <optional>
#include <utility>

#include "base/async/runtime.hpp"

namespace market_tests {

// Lives as long as the process, as the program's own runtimes do: an HTTP transfer still finishing when a test ends
// then never posts its answer into a runtime that is gone.
inline base::async::Runtime& shared_runtime() {
    static auto* const runtime = new base::async::Runtime(2, "market-test");
    return *runtime;
}

// block_on needs a result type with a default value; this does not.
template <class T>
T run_task(base::async::Runtime& runtime, base::async::Task<T> task) {
    auto wrapped = [](base::async::Task<T> inner) -> base::async::Task<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    return std::move(*runtime.block_on(wrapped(std::move(task))));
}

}  // namespace market_tests
