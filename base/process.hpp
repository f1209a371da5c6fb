#pragma once
// Other programs, started from an argument vector (never through a shell): a `Child` to drive by hand, `run` to
// collect what a program prints within a deadline, and `spawn_detached` for programs that outlive us.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"

namespace base::process {

// What a child's standard stream is connected to.
enum class Stdio { null, pipe };

struct SpawnOptions {
    Stdio in = Stdio::null;
    Stdio out = Stdio::null;
    Stdio err = Stdio::null;
};

// How a program ended.
struct ExitStatus {
    std::optional<int> code;    // set when it exited by itself
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code == 0; }
    // "exit status: 3", "signal: 9 (SIGKILL)"
    std::string to_string() const;
};

// A started program in a process group of its own (so its children can be ended with it). Move-only. A child that
// was neither waited for nor killed when the object goes is killed with its group and reaped, so nothing outlives
// its owner by accident.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The parent's ends of the pipes asked for; empty otherwise. Take them to read or write on another thread.
    files::UniqueFd& stdin_pipe() { return in_; }
    files::UniqueFd& stdout_pipe() { return out_; }
    files::UniqueFd& stderr_pipe() { return err_; }

    // Without blocking: the status once it has ended, nullopt while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until it ends.
    Result<ExitStatus> wait();
    // SIGKILL to its whole group (and to itself, should it have left the group). Does nothing once it was reaped,
    // so a recycled process id is never hit.
    void kill_group();

private:
    friend Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
    Child() = default;
    void reap_now();

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    files::UniqueFd in_, out_, err_;
};

// Starts argv[0] (looked up in PATH when it has no slash) with this process's environment, in a group of its own,
// with default signal handling and an empty signal mask. Fails only when it cannot be started
// ("starting <program>: No such file or directory").
Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts a program that is not ours to wait for: its own session (so no signal to our group or terminal reaches
// it), every standard stream on /dev/null, reaped by a thread of its own whenever it ends.
Status spawn_detached(const std::vector<std::string>& argv);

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
    // The program ended in time, but something it started (out of its group) still held an output stream open at the
    // deadline: what was read may be incomplete.
    bool output_cut = false;

    bool succeeded() const { return !timed_out && exit_code == 0; }
};

// Starts argv[0] (looked up in PATH when it has no slash) with the environment of this process. Fails only when the
// program cannot be started ("starting <program>: No such file or directory"); how it ended is in the result.
// Safe to call from several threads at once; blocks the calling thread until the program ends or the deadline.
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace base::process
