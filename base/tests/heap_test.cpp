// The C library's heap: asked only where glibc's allocator serves the program, never raced into starting, and where
// it serves, its free pages really go back.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/heap.hpp"
#include "base/process.hpp"
#include "base/testing/process_status.hpp"

namespace {

using base::testing::status_kib;

TEST(Heap, IsServedByTheCLibraryExactlyWhenItsAllocatorHandsOutTheBlocks) {
    // Asked of glibc directly, on this one thread: a block from malloc shows in its books only where it serves
    // malloc. Under the sanitizers it keeps no books of the program's blocks.
    const std::size_t block = 64u << 10;
    const std::size_t before = ::mallinfo2().uordblks;
    void* const taken = std::malloc(block);
    ASSERT_NE(taken, nullptr);
    const bool counted = ::mallinfo2().uordblks >= before + block;
    std::free(taken);

    EXPECT_EQ(base::heap::served_by_c_library(), counted);
    EXPECT_EQ(base::heap::figures().has_value(), counted);
}

TEST(Heap, FirstCallsFromSeveralThreadsAtOnceNeverCrashTheProcess) {
    // Each run is a fresh process whose first use of the heap's functions comes from several threads at once. Had any
    // of them reached glibc's allocator before it was started, runs would crash: under the sanitizers, with glibc asked
    // directly, 146 of 150 did.
    constexpr int runs = 40;
    const std::string expected = base::heap::served_by_c_library() ? "served\n" : "not served\n";
    int crashed = 0;
    std::string first_failure;
    for (int run = 0; run < runs; ++run) {
        const auto ran = base::process::run({VELTRANO_HEAP_PROBE});
        ASSERT_TRUE(ran) << ran.error().to_string();
        if (ran->succeeded() && ran->stdout_text == expected) continue;
        if (crashed++ == 0)
            first_failure = "exit " + std::to_string(ran->exit_code.value_or(-1)) + ", signal " +
                            std::to_string(ran->signal.value_or(0)) + ", out \"" + ran->stdout_text + "\"\n" +
                            ran->stderr_text;
    }
    EXPECT_EQ(crashed, 0) << "of " << runs << " runs; the first:\n" << first_failure;
}

TEST(Heap, FreePagesGoBackOnlyOnceTheHeapHoldsTheGivenAmountFree) {
    if (!base::heap::served_by_c_library()) {
        EXPECT_FALSE(base::heap::figures());
        EXPECT_FALSE(base::heap::release_free());
        GTEST_SKIP() << "glibc's allocator does not serve this build (a sanitizer's or preloaded malloc does), so it "
                        "holds nothing of ours to give back";
    }
    // 64 MiB in blocks of 32 KiB (from the heap, not mapped on their own), every other one freed: 32 MiB of holes
    // that glibc keeps resident, as no neighbour lets them merge into the heap's top.
    constexpr std::size_t block = 32u << 10, blocks = 2048;
    std::vector<char*> taken;
    for (std::size_t i = 0; i < blocks; ++i) {
        taken.push_back(static_cast<char*>(std::malloc(block)));
        ASSERT_NE(taken.back(), nullptr);
        for (std::size_t at = 0; at < block; at += 4096) taken.back()[at] = 1;
    }
    for (std::size_t i = 0; i < blocks; i += 2) std::free(std::exchange(taken[i], nullptr));

    const auto figures = base::heap::figures();
    ASSERT_TRUE(figures);
    EXPECT_GE(figures->free, blocks / 2 * block);
    EXPECT_GE(figures->in_use, blocks / 2 * block);

    const std::size_t resident = status_kib("VmRSS");
    EXPECT_FALSE(base::heap::release_free(figures->free + (256u << 20)));
    EXPECT_GT(status_kib("VmRSS") + 4096, resident) << "pages went back below the mark";

    EXPECT_TRUE(base::heap::release_free(16u << 20));
    EXPECT_LE(status_kib("VmRSS") + 16 * 1024, resident) << "less than 16 MiB of the 32 MiB of holes went back";
    for (char* block_left : taken) std::free(block_left);
}

}  // namespace
