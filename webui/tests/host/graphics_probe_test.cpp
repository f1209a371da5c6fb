// The drawing probe's child process: what it answers comes back, anything else is no answer, and however it ends
// (answering, dying, or stuck until it is killed) it is reaped before the caller goes on. Forked from this test
// process, which runs WebKit's threads, like a window that asks late.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/files.hpp"
#include "webui/gtk/graphics_probe.hpp"
#include "webui/gtk/testing/real_window.hpp"

namespace webui::gtk {
namespace {

using namespace std::chrono_literals;

// Where each child writes its process id first, so the test can look for it afterwards.
class ChildIds {
public:
    ChildIds() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        read_end_ = base::files::UniqueFd(ends[0]);
        write_end_ = base::files::UniqueFd(ends[1]);
    }
    // In the child.
    void tell() const {
        const pid_t self = ::getpid();
        (void)!::write(write_end_.get(), &self, sizeof self);
    }
    std::optional<pid_t> next() const {
        pid_t pid = 0;
        if (::read(read_end_.get(), &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) return std::nullopt;
        return pid;
    }

private:
    base::files::UniqueFd read_end_, write_end_;
};

TEST(GraphicsProbe, TheChildsAnswerComesBackAndTheChildIsReapedHoweverItEnds) {
    const ChildIds ids;
    const struct Case {
        const char* name;
        std::function<std::optional<std::string>()> ask;
        std::chrono::milliseconds limit;
        std::optional<std::string> expected;
    } cases[] = {
        {"a driver's name", [] { return std::optional<std::string>("swrast"); }, testing::expected_within, "swrast"},
        {"no answer", [] { return std::optional<std::string>(); }, testing::expected_within, std::nullopt},
        {"an empty answer", [] { return std::optional<std::string>(""); }, testing::expected_within, std::nullopt},
        {"an answer past 256 bytes, cut", [] { return std::optional<std::string>(std::string(5000, 'x')); },
         testing::expected_within, std::string(256, 'x')},
        {"ends before answering", []() -> std::optional<std::string> { ::_exit(0); }, testing::expected_within,
         std::nullopt},
        {"throws", []() -> std::optional<std::string> { throw std::runtime_error("no driver"); },
         testing::expected_within, std::nullopt},
        // A driver stuck in its start: killed at the limit.
        {"never answers",
         []() -> std::optional<std::string> {
             for (;;) ::pause();
         },
         300ms, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A loaded machine may not start a child within a short limit at all: it is killed before it can say who it
        // is, which is right, but leaves nothing to check. Then the case is tried again with twice the limit.
        std::optional<std::string> answer;
        std::optional<pid_t> child;
        for (auto limit = c.limit; !child && limit <= testing::expected_within; limit *= 2) {
            answer = answer_from_child(
                [&] {
                    ids.tell();
                    return c.ask();
                },
                limit);
            child = ids.next();
        }
        EXPECT_EQ(answer, c.expected);
        ASSERT_TRUE(child) << "the child never ran";
        // Reaped already: no longer a child of ours, neither running nor a zombie.
        int status = 0;
        EXPECT_EQ(::waitpid(*child, &status, WNOHANG), -1) << "child " << *child << " was left behind";
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
}  // namespace webui::gtk
