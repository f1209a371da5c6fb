#include "base/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/numbers.hpp"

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
