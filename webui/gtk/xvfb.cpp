/*
 * Reuses a DISPLAY that is already set, or forks an Xvfb child that reports its display number on
 * descriptor 3 through a pipe. Exports that number as DISPLAY ":N" and keeps the child's pid so
 * the destructor can stop and reap it.
 */
#include "webui/gtk/xvfb.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace webui::gtk {

base::Result<Xvfb> Xvfb::ensure_display() {
    // A non-empty DISPLAY wins; pid -1 makes started() false and the destructor a no-op.
    if (const char* d = std::getenv("DISPLAY"); d && *d) return Xvfb(-1, d);
    int fds[2];
    if (pipe(fds) != 0) return base::fail(std::string("pipe: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return base::fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The server must not outlive us, even when we die without running destructors.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // When pipe() already returned 3, dup2 onto itself and then close would lose the
        // descriptor, hence the check.
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr};
        execvp("Xvfb", const_cast<char**>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads until a newline ends the number; a 20-second poll timeout, end of file or a read error
    // stops early.
    while (number.empty() || number.back() != '\n') {
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // No number means the server failed; it is terminated and reaped so no zombie remains.
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return base::fail("Xvfb did not report a display");
    }
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    return Xvfb(pid, display);
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace webui::gtk
