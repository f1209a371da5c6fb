#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>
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

ExitStatus status_of(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}

// Default signal handling and an empty mask for the program: ignored signals (we ignore SIGPIPE) and our mask would
// otherwise carry over into it.
void reset_signals(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&defaults, sig);
    }
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
}

std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

Failure start_failed(const std::string& program, int error_number) {
    return fail(Error(files::system_error_text(error_number)).context("starting " + program));
}

}  // namespace

std::string ExitStatus::to_string() const {
    if (code) return "exit status: " + std::to_string(*code);
    if (signal) {
        const char* name = sigabbrev_np(*signal);
        return "signal: " + std::to_string(*signal) + (name ? " (SIG" + std::string(name) + ")" : std::string());
    }
    return "exit status: unknown";
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        reap_now();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::move(other.status_);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
    }
    return *this;
}

Child::~Child() { reap_now(); }

void Child::reap_now() {
    if (pid_ < 0 || status_) return;
    kill_group();
    (void)wait();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (status_) return status_;
    int status = 0;
    const pid_t got = retry_eintr([&] { return ::waitpid(pid_, &status, WNOHANG); });
    if (got < 0) {
        const int error_number = errno;
        // Someone else reaped it (SIGCHLD ignored): it has ended all the same, how is unknown.
        if (error_number == ECHILD) status_ = ExitStatus{};
        return fail(files::system_error_text(error_number));
    }
    if (got == 0) return std::optional<ExitStatus>();
    status_ = status_of(status);
    return status_;
}

Result<ExitStatus> Child::wait() {
    if (status_) return *status_;
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid_, &status, 0); }) < 0) {
        const int error_number = errno;
        if (error_number == ECHILD) status_ = ExitStatus{};
        return fail(files::system_error_text(error_number));
    }
    status_ = status_of(status);
    return *status_;
}

void Child::kill_group() {
    if (pid_ < 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it left its group
}

Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv.front().empty()) return fail("no program given");
    const std::string& program = argv.front();

    SpawnSetup setup;
    std::optional<Pipe> pipes[3];
    const Stdio wanted[3] = {options.in, options.out, options.err};
    for (int fd = 0; fd < 3; ++fd) {
        if (wanted[fd] == Stdio::null) {
            posix_spawn_file_actions_addopen(&setup.actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        auto made = make_pipe();
        if (!made) return start_failed(program, errno);
        pipes[fd] = std::move(*made);
        const int child_end = fd == 0 ? pipes[fd]->read_end.get() : pipes[fd]->write_end.get();
        posix_spawn_file_actions_adddup2(&setup.actions_, child_end, fd);
    }
    // Nothing else of ours leaks into the program (descriptors opened without O_CLOEXEC by libraries or a parent).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
    reset_signals(setup.attributes_);
    // Its own group, so that its children can be ended with it.
    posix_spawnattr_setpgroup(&setup.attributes_, 0);
    posix_spawnattr_setflags(&setup.attributes_,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto args = argument_vector(argv);
    pid_t pid = -1;
    const int spawn_error =
        ::posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attributes_, args.data(), environ);
    if (spawn_error != 0) return start_failed(program, spawn_error);

    Child child;
    child.pid_ = pid;
    // Only the parent's ends stay open here, so end of file arrives when the program (and its children) let go.
    if (pipes[0]) child.in_ = std::move(pipes[0]->write_end);
    if (pipes[1]) child.out_ = std::move(pipes[1]->read_end);
    if (pipes[2]) child.err_ = std::move(pipes[2]->read_end);
    return child;
}

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return fail("no program given");
    const std::string& program = argv.front();
    SpawnSetup setup;
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&setup.actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // It may outlive us by far: it must hold none of our descriptors (a pipe someone waits on, a socket, a lock).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
    reset_signals(setup.attributes_);
    posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    auto args = argument_vector(argv);
    pid_t pid = -1;
    const int spawn_error =
        ::posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attributes_, args.data(), environ);
    if (spawn_error != 0) return start_failed(program, spawn_error);
    // Reap it whenever it ends, so no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        (void)retry_eintr([&] { return ::waitpid(pid, &status, 0); });
    }).detach();
    return ok();
}

Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    auto started = spawn(argv, {.in = options.stdin_text ? Stdio::pipe : Stdio::null,
                                .out = Stdio::pipe,
                                .err = Stdio::pipe});
    if (!started) return fail(std::move(started).error());
    Child child = std::move(*started);
    const pid_t pid = child.pid();

    // A pidfd tells when the program ends without reaping it, so its group id stays valid until we are done.
    UniqueFd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    SigpipeBlock sigpipe_block;
    RunResult result;
    std::string_view to_write = options.stdin_text ? std::string_view(*options.stdin_text) : std::string_view();
    UniqueFd in_fd = std::move(child.stdin_pipe());
    if (in_fd && to_write.empty()) in_fd = UniqueFd();
    if (in_fd) set_nonblocking(in_fd.get());
    UniqueFd out_fd = std::move(child.stdout_pipe());
    UniqueFd err_fd = std::move(child.stderr_pipe());
    set_nonblocking(out_fd.get());
    set_nonblocking(err_fd.get());

    std::optional<ExitStatus> ended;
    bool exited = false;
    std::array<char, 64 * 1024> buffer;

    auto try_reap = [&] {
        if (exited) return;
        auto status = child.try_wait();
        if (!status) {
            exited = true;  // someone else reaped it: gone, status unknown
        } else if (*status) {
            exited = true;
            ended = **status;
        }
    };

    while (out_fd || err_fd || !exited) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (!exited) {
                result.timed_out = true;
                child.kill_group();
                if (auto status = child.wait()) ended = *status;
                exited = true;
            } else {
                // The program ended, but something it started still holds the output open: end what is left of its
                // group (members that stay keep the group id from being reused), and say the output may be cut.
                ::kill(-pid, SIGKILL);
                result.output_cut = true;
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
    if (!exited) {
        // poll failed: do not leave the program behind.
        child.kill_group();
        if (auto status = child.wait()) ended = *status;
    }
    if (ended) {
        result.exit_code = ended->code;
        result.signal = ended->signal;
    }
    return result;
}

}  // namespace base::process
