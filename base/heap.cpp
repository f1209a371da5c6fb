#include "base/heap.hpp"

#include <dlfcn.h>
#include <malloc.h>

namespace base::heap {

namespace {

// The start of the object (the program or a shared library) whose definition of `symbol` the dynamic linker binds
// for everyone, or null when there is none.
const void* defining_object(const char* symbol) {
    void* const address = ::dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

bool find_whether_served() {
    // A malloc bound in glibc's place is defined by another object: the sanitizer's runtime, the program itself when
    // that runtime is linked statically, a preloaded allocator.
    const void* const malloc_object = defining_object("malloc");
    if (malloc_object == nullptr || malloc_object != defining_object("gnu_get_libc_version")) return false;
    // The program's first malloc started the allocator long before this; should nothing have yet, it starts here,
    // under the once-only guard of the caller's static, not in two threads' first calls at once.
    (void)::mallinfo2();
    return true;
}

}  // namespace

bool served_by_c_library() {
    static const bool served = find_whether_served();
    return served;
}

std::optional<Figures> figures() {
    if (!served_by_c_library()) return std::nullopt;
    const struct mallinfo2 info = ::mallinfo2();
    return Figures{info.uordblks + info.hblkhd, info.fordblks};
}

bool release_free(std::size_t free_at_least) {
    if (!served_by_c_library()) return false;
    if (free_at_least > 0 && ::mallinfo2().fordblks < free_at_least) return false;
    return ::malloc_trim(0) != 0;
}

}  // namespace base::heap
