#pragma once
// The C library's heap: what it holds, and handing its free pages back to the system. Both are asked of glibc's own
// allocator, which serves the program only when no other malloc is bound in its place (AddressSanitizer's or a
// preloaded allocator's). Where another serves, glibc's allocator was never started, and asking it starts it lazily,
// with no guard against two threads doing so at once; so it is then not asked at all.

#include <cstddef>
#include <optional>

namespace base::heap {

// What the allocator holds, in bytes.
struct Figures {
    std::size_t in_use = 0;  // blocks handed out, large ones mapped on their own included
    std::size_t free = 0;    // free blocks kept within the heap for reuse, resident or not
};

// Whether glibc's own allocator serves this process's malloc. Safe from any thread; decided once.
bool served_by_c_library();

// The allocator's figures, or nothing where it does not serve the process.
std::optional<Figures> figures();

// Hands the heap's free pages back to the system when it holds at least `free_at_least` bytes free. Returns whether
// any memory went back; false, without asking anything of the allocator, where it does not serve the process.
bool release_free(std::size_t free_at_least = 0);

}  // namespace base::heap
