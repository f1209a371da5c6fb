#pragma once
// Limits shared by every reader of outside JSON (the strict reader, the feeds' scanner, the scanner's cursor, the
// tool server's pre-check), so that one text is readable or not whichever reader meets it.

namespace base::json {

// A text nested deeper than this is unreadable.
inline constexpr int max_depth = 128;

}  // namespace base::json
