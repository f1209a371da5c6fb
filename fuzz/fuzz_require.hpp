#pragma once
// Shared by the reader targets: the input as text, and the check of a promise a reader makes. A broken promise is
// reported by name and aborts, so that libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// What a text capped as outside text promises: no control character, and about 300 characters (of up to four bytes,
// and the ellipsis) at the most.
inline bool capped_outside_text(std::string_view text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return text.size() <= 300 * 4 + 3;
}
