#pragma once
// The window process that the close test starts: this test executable run with `close_child_flag`.

#include <string_view>

namespace desktop_kit::host_testing {

inline constexpr std::string_view close_child_flag = "--close-right-after-turn-off";

// Clicks "Turn off" in the consent bar, closes the window, and never returns: the close ends the process.
[[noreturn]] void close_right_after_turn_off();

}  // namespace desktop_kit::host_testing
