#pragma once
// Limits shared by every reader of outside JSON (the strict reader, the feeds' scanner, the scanner's cursor, the
// tool server's pre-check), so that one text is readable or not whichever reader meets it.

#include <cstddef>

namespace base::json {

// A text nested deeper than this is unreadable.
inline constexpr int max_depth = 128;

// What the strict reader's value of a text may take in memory, unless its caller gives its own budget (the tool server
// budgets its lines its own way before parsing; the other readers build no value): a small multiple of the text's
// size, so that a reply or a file costs about what its cap allows and no more. Ordinary documents take a few times
// their size; a swarm of tiny values ("[{},{},...]" makes a container of every three bytes) takes up to 32 times and
// is refused once it is past the floor. The ceiling holds whatever the cap of the text's source.
inline constexpr std::size_t budget_per_text_byte = 16;
inline constexpr std::size_t budget_floor = std::size_t{1} << 20;
inline constexpr std::size_t budget_ceiling = std::size_t{128} << 20;

constexpr std::size_t default_budget(std::size_t text_bytes) {
    if (text_bytes >= (budget_ceiling - budget_floor) / budget_per_text_byte) return budget_ceiling;
    return budget_floor + budget_per_text_byte * text_bytes;
}

}  // namespace base::json
