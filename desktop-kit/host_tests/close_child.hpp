#pragma once
// The window processes that the close tests start: this test executable run with one of the flags below.

#include <chrono>
#include <string_view>

namespace desktop_kit::host_testing {

// Clicks "Turn off" in the consent bar, prints "closing", closes the window, and never returns: the close ends the
// process.
inline constexpr std::string_view close_child_flag = "--close-right-after-turn-off";
// Clicks "Turn off" in the consent bar, prints "shown" once its window is on the screen, and on a line read from
// its standard input ends the process as a finished install does.
inline constexpr std::string_view update_end_child_flag = "--end-for-update-right-after-turn-off";
inline constexpr std::string_view update_end_title = "ending for an update";

// How long the closing child waits for the kit's file work: longer than any of the tests' own waits, so that a
// close that waited for work which cannot land would keep the child past them.
inline constexpr std::chrono::hours child_close_patience{1};

bool is_child_flag(std::string_view argument);
// Runs the child that `flag` names; never returns.
[[noreturn]] void run_child(std::string_view flag);

}  // namespace desktop_kit::host_testing
