#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/files.hpp"

extern char** environ;

namespace base::process {
namespace {

using files::UniqueFd;
using files::retry_eintr;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(files::system_error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Blocks SIGPIPE in this thread while a child's input is written, so a child that stops reading gives EPIPE instead
// of killing us; a SIGPIPE raised meanwhile is taken off the thread before the old mask returns.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t old_mask_{};
    bool was_pending_ = false;
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Appends what a read gave, up to the cap; the rest is dropped but still read so the child never blocks on us.
void keep(std::string& into, const char* data, std::size_t size, std::size_t cap, bool& truncated) {
    const std::size_t room = into.size() < cap ? cap - into.size() : 0;
    if (size > room) truncated = true;
    into.append(data, std::min(size, room));
}

void record_status(int status, RunResult& result) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty() || argv.front().empty()) return fail("no program given");
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const std::string& program = argv.front();
    auto start_failed = [&](int error_number) {
        return fail(Error(files::system_error_text(error_number)).context("starting " + program));
    };

    auto out_pipe = make_pipe();
    auto err_pipe = make_pipe();
    if (!out_pipe || !err_pipe) return start_failed(errno);
    std::optional<Pipe> in_pipe;
    if (options.stdin_text) {
        auto made = make_pipe();
        if (!made) return start_failed(errno);
        in_pipe = std::move(*made);
    }

    SpawnSetup setup;
    if (in_pipe) {
        posix_spawn_file_actions_adddup2(&setup.actions_, in_pipe->read_end.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions_, out_pipe->write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions_, err_pipe->write_end.get(), STDERR_FILENO);
    // Its own group, so the deadline can take its children too; default signal handling and an empty mask, since
    // ignored signals (we ignore SIGPIPE) and the mask would otherwise carry over into the program.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&defaults, sig);
    }
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes_, &empty_mask);
    posix_spawnattr_setpgroup(&setup.attributes_, 0);
    posix_spawnattr_setflags(&setup.attributes_,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int spawn_error = ::posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attributes_, args.data(),
                                           environ);
    if (spawn_error != 0) return start_failed(spawn_error);

    // Only the parent's ends stay open here, so end of file arrives when the program (and its children) let go.
    out_pipe->write_end = UniqueFd();
    err_pipe->write_end = UniqueFd();
    if (in_pipe) in_pipe->read_end = UniqueFd();

    // A pidfd tells when the program ends without reaping it, so its group id stays valid until we are done.
    UniqueFd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    SigpipeBlock sigpipe_block;
    RunResult result;
    std::string_view to_write = options.stdin_text ? std::string_view(*options.stdin_text) : std::string_view();
    UniqueFd in_fd = in_pipe ? std::move(in_pipe->write_end) : UniqueFd();
    if (in_fd && to_write.empty()) in_fd = UniqueFd();
    if (in_fd) set_nonblocking(in_fd.get());
    UniqueFd out_fd = std::move(out_pipe->read_end);
    UniqueFd err_fd = std::move(err_pipe->read_end);
    set_nonblocking(out_fd.get());
    set_nonblocking(err_fd.get());

    bool exited = false;
    bool have_status = false;  // false when someone else reaped the program (SIGCHLD ignored)
    int status = 0;
    std::array<char, 64 * 1024> buffer;

    auto try_reap = [&] {
        if (exited) return;
        const pid_t got = retry_eintr([&] { return ::waitpid(pid, &status, WNOHANG); });
        if (got == pid) exited = have_status = true;
        if (got < 0 && errno == ECHILD) exited = true;
    };

    while (out_fd || err_fd || !exited) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (!exited) {
                result.timed_out = true;
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);  // in case it left its group
                if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) == pid) exited = have_status = true;
            } else {
                // The program ended, but something it started still holds the output open: end it too.
                ::kill(-pid, SIGKILL);
            }
            break;
        }

        std::array<pollfd, 4> fds{};
        std::size_t count = 0;
        auto add = [&](const UniqueFd& fd, short events) -> pollfd* {
            if (!fd) return nullptr;
            fds[count] = pollfd{fd.get(), events, 0};
            return &fds[count++];
        };
        pollfd* out_poll = add(out_fd, POLLIN);
        pollfd* err_poll = add(err_fd, POLLIN);
        pollfd* in_poll = add(in_fd, POLLOUT);
        pollfd* pid_poll = exited ? nullptr : add(pid_fd, POLLIN);

        auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Without a pidfd, look for the program's end every few milliseconds.
        if (!pid_fd && !exited) wait_ms = std::min<decltype(wait_ms)>(wait_ms, 5);
        const int ready = ::poll(fds.data(), count, static_cast<int>(std::min<decltype(wait_ms)>(wait_ms, 60'000)));
        if (ready < 0 && errno != EINTR) break;

        auto drain = [&](UniqueFd& fd, pollfd* polled, std::string& into) {
            if (!polled || !(polled->revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t got = retry_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
            if (got > 0) {
                keep(into, buffer.data(), static_cast<std::size_t>(got), options.output_cap, result.output_truncated);
            } else if (got == 0 || errno != EAGAIN) {
                fd = UniqueFd();
            }
        };
        drain(out_fd, out_poll, result.stdout_text);
        drain(err_fd, err_poll, result.stderr_text);

        if (in_poll && (in_poll->revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t wrote = retry_eintr([&] { return ::write(in_fd.get(), to_write.data(), to_write.size()); });
            if (wrote > 0) to_write.remove_prefix(static_cast<std::size_t>(wrote));
            // Done, or the program stopped reading (EPIPE): either way its input ends here.
            if (to_write.empty() || (wrote < 0 && errno != EAGAIN)) in_fd = UniqueFd();
        }
        if (!pid_fd || (pid_poll && (pid_poll->revents & POLLIN))) try_reap();
    }
    if (!exited && !result.timed_out) {
        // poll failed: do not leave the program behind.
        ::kill(-pid, SIGKILL);
        have_status = retry_eintr([&] { return ::waitpid(pid, &status, 0); }) == pid;
    }
    if (have_status) record_status(status, result);
    return result;
}

}  // namespace base::process
