// Asks for the heap's figures and for its free pages to go back from several threads at the very same moment, as the
// first thing this process does with the heap, then prints whether glibc's allocator serves it ("served" or "not
// served"). A test runs it many times: two first calls meeting in the allocator's start-up crash it now and then.

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/heap.hpp"

int main() {
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    callers.reserve(threads);
    for (int i = 0; i < threads; ++i) {
        callers.emplace_back([&ready, i] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            if (i % 2 == 0)
                (void)base::heap::figures();
            else
                (void)base::heap::release_free();
        });
    }
    for (auto& caller : callers) caller.join();
    std::puts(base::heap::served_by_c_library() ? "served" : "not served");
    return 0;
}
