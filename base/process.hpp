#pragma once
// Runs another program and collects what it prints. The program is started from an argument vector (never a shell),
// in its own process group; at the deadline the whole group is killed and the call returns.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace base::process {

struct RunOptions {
    // Written to the program's standard input, which is then closed. Without it the input is /dev/null.
    std::optional<std::string> stdin_text;
    // How long the program may run, from the call.
    std::chrono::milliseconds timeout{30'000};
    // Output beyond this many bytes per stream is read and dropped, so a chatty program cannot exhaust memory.
    std::size_t output_cap = 16u << 20;
};

struct RunResult {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<int> exit_code;  // set when the program exited by itself
    std::optional<int> signal;     // set when a signal ended it (SIGKILL after a timeout)
    bool timed_out = false;        // the deadline came before the program ended; its group was killed
    bool output_truncated = false; // a stream went over the cap

    bool succeeded() const { return !timed_out && exit_code == 0; }
};

// Starts argv[0] (looked up in PATH when it has no slash) with the environment of this process. Fails only when the
// program cannot be started ("starting <program>: No such file or directory"); how it ended is in the result.
// Safe to call from several threads at once; blocks the calling thread until the program ends or the deadline.
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace base::process
