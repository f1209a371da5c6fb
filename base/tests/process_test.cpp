#include "base/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/numbers.hpp"
#include "base/testing/eventually.hpp"
#include "base/testing/temp_home.hpp"

namespace {

namespace bp = base::process;
using namespace std::chrono_literals;

bp::RunResult run_ok(const std::vector<std::string>& argv, const bp::RunOptions& options = {}) {
    auto result = bp::run(argv, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
    return result ? std::move(*result) : bp::RunResult{};
}

bp::RunResult sh(const std::string& script, const bp::RunOptions& options = {}) {
    return run_ok({"/bin/sh", "-c", script}, options);
}

// Gone, or a zombie waiting for whoever adopted it: either way no longer running.
bool still_running(pid_t pid) {
    std::ifstream stat("/proc/" + base::format_int(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    const auto r = sh("printf 'to out'; printf 'to err' >&2; exit 3");
    EXPECT_EQ(r.stdout_text, "to out");
    EXPECT_EQ(r.stderr_text, "to err");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.signal);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(sh("exit 0").succeeded());
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    // Looked up in PATH, and no shell sees the arguments.
    const auto r = run_ok({"printf", "%s|", "a b", "$HOME", ";rm -rf x", "`id`", ""});
    EXPECT_EQ(r.stdout_text, "a b|$HOME|;rm -rf x|`id`||");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Process, FeedsStandardInput) {
    bp::RunOptions options;
    options.stdin_text = "line one\nline two\n";
    EXPECT_EQ(run_ok({"cat"}, options).stdout_text, "line one\nline two\n");

    // More than any pipe buffer each way at once: writing and reading must interleave.
    options.stdin_text = std::string(3 << 20, 'z');
    const auto big = run_ok({"cat"}, options);
    EXPECT_EQ(big.stdout_text.size(), 3u << 20);
    EXPECT_EQ(big.stdout_text, *options.stdin_text);

    // No input given: the program reads end of file at once instead of waiting on ours.
    EXPECT_EQ(run_ok({"cat"}).stdout_text, "");

    // A program that does not read its input: no SIGPIPE for us, and its own exit status.
    options.stdin_text = std::string(4 << 20, 'q');
    EXPECT_EQ(sh("exit 5", options).exit_code, 5);
}

TEST(Process, DeadlineKillsTheWholeGroupAndReturnsAtOnce) {
    bp::RunOptions options;
    // Long enough for a loaded machine to start the shell and print the pid, short beside the sleeps.
    options.timeout = 2s;
    const auto started = std::chrono::steady_clock::now();
    // The child starts a grandchild and prints its pid, then both sleep.
    const auto r = sh("sleep 30 & echo $!; sleep 30", options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_FALSE(r.exit_code);
    EXPECT_LT(took, 15s);  // far from the sleeps' 30 s, with room for a loaded machine
    EXPECT_GE(took, 2s);
    const auto grandchild = base::parse_i64(r.stdout_text.substr(0, r.stdout_text.find('\n')));
    ASSERT_TRUE(grandchild) << r.stdout_text;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (still_running(static_cast<pid_t>(*grandchild)) && std::chrono::steady_clock::now() < until) {
        usleep(1000);
    }
    EXPECT_FALSE(still_running(static_cast<pid_t>(*grandchild))) << "the grandchild was killed with the group";
}

TEST(Process, BackgroundHolderOfTheOutputIsEndedAtTheDeadline) {
    bp::RunOptions options;
    // The shell itself must end before it: long enough for a loaded machine, short beside the sleep.
    options.timeout = 2s;
    const auto started = std::chrono::steady_clock::now();
    // The shell exits at once, but the sleep keeps the output pipe open.
    const auto r = sh("echo hi; sleep 30 &", options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // not the sleep's 30 s
    EXPECT_EQ(r.stdout_text, "hi\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.timed_out) << "the program itself ended in time";
}

TEST(Process, ReportsSignalsCapsAndStartFailures) {
    const auto killed = sh("kill -TERM $$");
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_FALSE(killed.exit_code);

    bp::RunOptions options;
    options.output_cap = 1000;
    const auto capped = sh("head -c 100000 /dev/zero; echo tail >&2", options);
    EXPECT_EQ(capped.stdout_text.size(), 1000u);
    EXPECT_EQ(capped.stderr_text, "tail\n");
    EXPECT_TRUE(capped.output_truncated);
    EXPECT_EQ(capped.exit_code, 0);

    const auto missing = bp::run({"/nonexistent/program", "x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "starting /nonexistent/program: No such file or directory");
    const auto not_in_path = bp::run({"veltrano-no-such-tool"});
    ASSERT_FALSE(not_in_path);
    EXPECT_EQ(not_in_path.error().root(), "No such file or directory");
    EXPECT_EQ(bp::run({}).error().to_string(), "no program given");
}

}  // namespace

namespace {

TEST(ProcessChild, PipesOnlyTheStreamsAskedForAndReportsHowItEnded) {
    auto child = bp::spawn({"/bin/sh", "-c", "printf out; printf err >&2; read line; exit 4"},
                           {.in = bp::Stdio::null, .out = bp::Stdio::pipe, .err = bp::Stdio::null});
    ASSERT_TRUE(child) << child.error().to_string();
    EXPECT_FALSE(child->stdin_pipe());
    EXPECT_FALSE(child->stderr_pipe());
    ASSERT_TRUE(child->stdout_pipe());
    // `read` meets end of file on /dev/null at once, so the shell exits by itself.
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 4);
    EXPECT_EQ(status->to_string(), "exit status: 4");
    char buffer[16] = {};
    EXPECT_EQ(::read(child->stdout_pipe().get(), buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer), "out");
    // Asking again gives the same answer without touching a recycled pid.
    const auto again = child->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->code, 4);
}

TEST(ProcessChild, KillGroupEndsTheChildAndWhatItStarted) {
    auto child = bp::spawn({"/bin/sh", "-c", "sleep 30 & echo $!; sleep 30"}, {.out = bp::Stdio::pipe});
    ASSERT_TRUE(child);
    std::string printed;
    char c = 0;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') printed += c;
    const auto grandchild = base::parse_i64(printed);
    ASSERT_TRUE(grandchild) << printed;
    const auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    child->kill_group();
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(status->to_string(), "signal: 9 (SIGKILL)");
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (still_running(static_cast<pid_t>(*grandchild)) && std::chrono::steady_clock::now() < until) usleep(1000);
    EXPECT_FALSE(still_running(static_cast<pid_t>(*grandchild)));
}

TEST(ProcessChild, AChildLeftRunningIsEndedWhenItsOwnerGoes) {
    pid_t pid = -1;
    {
        auto child = bp::spawn({"sleep", "30"});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    EXPECT_FALSE(still_running(pid));
    EXPECT_FALSE(bp::spawn({"/nonexistent/program"}));
}

TEST(ProcessDetached, RunsInASessionOfItsOwnWithNullStreams) {
    base::testing::TempDir dir;
    const auto out = dir / "seen";
    // Prints its session id and whether each stream is /dev/null; the session must be its own (sid == pid).
    const std::string script = "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0) "
                               "$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" > '" + out.string() + ".tmp'; "
                               "mv '" + out.string() + ".tmp' '" + out.string() + "'";
    ASSERT_TRUE(bp::spawn_detached({"/bin/sh", "-c", script}));
    ASSERT_TRUE(base::testing::eventually([&] { return std::filesystem::exists(out); }));
    std::ifstream in(out);
    std::string pid, sid, in_name, out_name, err_name;
    in >> pid >> sid >> in_name >> out_name >> err_name;
    EXPECT_EQ(pid, sid);
    EXPECT_EQ(in_name, "/dev/null");
    EXPECT_EQ(out_name, "/dev/null");
    EXPECT_EQ(err_name, "/dev/null");
    EXPECT_FALSE(bp::spawn_detached({"/nonexistent/program"}));
}

TEST(Process, AnOutputHeldOpenPastTheDeadlineIsReportedAsCut) {
    bp::RunOptions options;
    options.timeout = 2s;
    // setsid leaves the group, so killing the group cannot end it: the output stays open until the deadline.
    const auto r = sh("echo hi; setsid sleep 30 &", options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.output_cut);
    EXPECT_FALSE(sh("echo hi").output_cut);
}

}  // namespace

namespace {

TEST(ProcessDetached, HoldsNoneOfOurDescriptors) {
    // A pipe without O_CLOEXEC, as a library or a test framework might leave one: the program must not keep it open.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_TRUE(bp::spawn_detached({"sleep", "5"}));
    ::close(fds[1]);
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 0) << "end of file at once: the sleeping program holds no write end";
    ::close(fds[0]);
}

}  // namespace
