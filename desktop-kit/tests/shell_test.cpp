// The login shell read against a real bash started as a login shell, in a temporary home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/testing/temp_home.hpp"
#include "desktop-kit/src/shell.hpp"

namespace {

namespace shell = desktop_kit::shell;

class LoginShell : public ::testing::Test {
protected:
    // bash is forced, so the login shell reads .bash_profile from the temporary home. The old
    // SHELL is restored in TearDown.
    void SetUp() override {
        if (const char* old = std::getenv("SHELL")) old_shell_ = old;
        ::setenv("SHELL", "/bin/bash", 1);
    }
    void TearDown() override {
        if (old_shell_) ::setenv("SHELL", old_shell_->c_str(), 1);
        else ::unsetenv("SHELL");
    }
    // Each call replaces .bash_profile, so later calls in one test start from the new text.
    void profile(const std::string& text) { std::ofstream(home_.path() / ".bash_profile") << text; }

    base::testing::TempHome home_;
    std::optional<std::string> old_shell_;
};

// The profile's echo output does not leak into the result. Values are trimmed, and the
// whitespace-only value, the unset name and the unrequested name are all dropped.
TEST_F(LoginShell, ReadsWhatTheStartUpFilesExport) {
    profile("echo 'Welcome back'\n"
            "export DO_NOT_TRACK=1\n"
            "export ORVANE_NO_TELEMETRY='  yes  '\n"
            "export VELTRANO_NO_TELEMETRY='   '\n"
            "export OTHER=1\n");
    const auto vars = shell::login_vars({"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "ORVANE_NO_TELEMETRY",
                                         "VELTRANO_NO_TELEMETRY"});
    const std::map<std::string, std::string> expected{{"DO_NOT_TRACK", "1"}, {"ORVANE_NO_TELEMETRY", "yes"}};
    EXPECT_EQ(vars, expected);
}

TEST_F(LoginShell, AValueIsNeverReadAsCode) {
    // A value with command substitution and backticks comes back literally, and the name with a
    // space and a semicolon never runs its command.
    profile("export DO_NOT_TRACK='%s $(touch pwned) `touch pwned2`'\n");
    const auto vars = shell::login_vars({"DO_NOT_TRACK", "BAD NAME;touch pwned3"});
    ASSERT_EQ(vars.count("DO_NOT_TRACK"), 1u);
    EXPECT_EQ(vars.at("DO_NOT_TRACK"), "%s $(touch pwned) `touch pwned2`");
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "pwned3"));
}

TEST_F(LoginShell, NoAnswerFromAShellThatOverrunsOrLeavesItsOutputOpen) {
    // Printed before the overrun, and still nothing counts.
    profile("echo DO_NOT_TRACK=1\nsleep 5\n");
    EXPECT_FALSE(shell::run("echo DO_NOT_TRACK=1"));
    EXPECT_TRUE(shell::login_vars({"DO_NOT_TRACK"}).empty());
    // The shell ends at once, but a process of another session holds the output open past the limit.
    profile("setsid sleep 60 &\n");
    EXPECT_FALSE(shell::run("echo DO_NOT_TRACK=1"));
    profile("");
    // With an empty profile the command's output comes back whole, trailing newline included.
    EXPECT_EQ(shell::run("echo DO_NOT_TRACK=1"), "DO_NOT_TRACK=1\n");
}

TEST_F(LoginShell, FailuresAndOddOutputGiveNothing) {
    profile("");
    EXPECT_FALSE(shell::run("exit 3"));
    // A zero exit with bytes that are not UTF-8 gives the empty text, not nullopt.
    EXPECT_EQ(shell::run("printf '\\377\\376'"), "");  // not UTF-8: the empty text
    ::setenv("SHELL", "/nonexistent/shell", 1);
    EXPECT_FALSE(shell::run("true"));
    EXPECT_TRUE(shell::login_vars({"DO_NOT_TRACK"}).empty());
}

TEST(LoginShellChoice, AnEmptyShellVariableFallsBackToTheAccountsShell) {
    const char* old = std::getenv("SHELL");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("SHELL", "", 1);
    // An empty SHELL falls back to the account's shell, which here must be an absolute path other
    // than /bin/zsh. A set SHELL is used as it stands.
    const std::string chosen = shell::login_shell();
    EXPECT_FALSE(chosen.empty());
    EXPECT_NE(chosen, "/bin/zsh");
    EXPECT_EQ(chosen.front(), '/');
    ::setenv("SHELL", "/bin/dash", 1);
    EXPECT_EQ(shell::login_shell(), "/bin/dash");
    if (saved) ::setenv("SHELL", saved->c_str(), 1);
    else ::unsetenv("SHELL");
}

// Names and values are trimmed, names match case-sensitively, each line splits at its first '=', a
// later line wins, and empty values are dropped.
TEST(LoginShellParse, OnlyAskedNamesWithValuesCount) {
    const std::string output = "Welcome\n"
                               "  DO_NOT_TRACK  =  1  \n"
                               "ORVANE_NO_TELEMETRY=\n"
                               "VELTRANO_NO_TELEMETRY=   \n"
                               "do_not_track=1\n"
                               "DISABLE_UPDATE_CHECK=a=b\n"
                               "DO_NOT_TRACK=later\n"
                               "no equals sign\n";
    const auto vars =
        shell::parse_vars(output, {"DO_NOT_TRACK", "ORVANE_NO_TELEMETRY", "VELTRANO_NO_TELEMETRY", "DISABLE_UPDATE_CHECK"});
    const std::map<std::string, std::string> expected{{"DISABLE_UPDATE_CHECK", "a=b"}, {"DO_NOT_TRACK", "later"}};
    EXPECT_EQ(vars, expected);
}

}  // namespace
