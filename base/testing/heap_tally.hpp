#pragma once
// A tally of what a thread allocates through operator new, for tests that hold code to a memory bound. Including this
// header replaces the program's operator new and delete with counting ones, so exactly one source file of a test
// executable includes it, and only an executable whose every test can run on them. While a `HeapTally` is alive, its
// thread's allocations are tallied in the blocks glibc would give them (its word of header, rounding to 16 bytes, no
// block under 32). The sanitizers' malloc, which the tests run on, keeps books of its own, so the figure is worked out
// from the sizes asked rather than asked of the allocator; it is what the program takes on glibc.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace base::testing {

namespace heap_tally_detail {

struct Tally {
    std::uint64_t generation = 0;  // of the tally running, 0 when none is
    std::size_t live = 0;          // bytes in blocks allocated during the tally and not yet freed
    std::size_t peak = 0;
    std::size_t allocations = 0;   // how many blocks were allocated during the tally
    std::size_t live_blocks = 0;   // how many of them are not yet freed
};
inline thread_local Tally tally;
inline std::uint64_t last_generation = 0;

// Before each block: its size as asked and the generation of the tally that counted it, keeping 16-byte alignment.
struct BlockHeader {
    std::size_t size;
    std::uint64_t generation;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr std::size_t glibc_block(std::size_t size) { return std::max<std::size_t>(32, (size + 8 + 15) / 16 * 16); }

inline void* counted_new(std::size_t size) noexcept {
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    *header = BlockHeader{size, tally.generation};
    if (tally.generation != 0) {
        tally.live += glibc_block(size);
        tally.peak = std::max(tally.peak, tally.live);
        ++tally.allocations;
        ++tally.live_blocks;
    }
    return header + 1;
}

inline void counted_delete(void* block) noexcept {
    if (block == nullptr) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->generation != 0 && header->generation == tally.generation) {
        tally.live -= glibc_block(header->size);
        --tally.live_blocks;
    }
    std::free(header);
}

inline void* counted_new_or_throw(std::size_t size) {
    if (void* block = counted_new(size)) return block;
    throw std::bad_alloc();
}

}  // namespace heap_tally_detail

// Tallies its thread's allocations while it lives; blocks allocated before it are not its business when freed.
class HeapTally {
public:
    HeapTally() { heap_tally_detail::tally = heap_tally_detail::Tally{++heap_tally_detail::last_generation}; }
    ~HeapTally() { heap_tally_detail::tally = heap_tally_detail::Tally{}; }
    HeapTally(const HeapTally&) = delete;
    HeapTally& operator=(const HeapTally&) = delete;

    std::size_t live() const { return heap_tally_detail::tally.live; }
    std::size_t peak() const { return heap_tally_detail::tally.peak; }
    std::size_t allocations() const { return heap_tally_detail::tally.allocations; }
    std::size_t live_blocks() const { return heap_tally_detail::tally.live_blocks; }
};

}  // namespace base::testing

void* operator new(std::size_t size) { return base::testing::heap_tally_detail::counted_new_or_throw(size); }
void* operator new[](std::size_t size) { return base::testing::heap_tally_detail::counted_new_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return base::testing::heap_tally_detail::counted_new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return base::testing::heap_tally_detail::counted_new(size);
}
void operator delete(void* block) noexcept { base::testing::heap_tally_detail::counted_delete(block); }
void operator delete[](void* block) noexcept { base::testing::heap_tally_detail::counted_delete(block); }
void operator delete(void* block, std::size_t) noexcept { base::testing::heap_tally_detail::counted_delete(block); }
void operator delete[](void* block, std::size_t) noexcept { base::testing::heap_tally_detail::counted_delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
    base::testing::heap_tally_detail::counted_delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    base::testing::heap_tally_detail::counted_delete(block);
}
