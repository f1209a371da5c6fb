/*
 * Tests two test helpers. TempHome points HOME at a new folder and unsets XDG_CONFIG_HOME while it
 * lives, then restores both and deletes the folder. TestCa hands out two shared, distinct CAs,
 * writes the CA PEM to a file, and issues leaf certificates.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_home.hpp"
#include "base/testing/test_ca.hpp"

namespace {

TEST(TempHome, SetsHomeForItsLifeAndRemovesTheFolder) {
    const char* before = std::getenv("HOME");
    const std::string old_home = before ? before : "";
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
    std::filesystem::path folder;
    {
        base::testing::TempHome home;
        folder = home.path();
        EXPECT_EQ(std::string(std::getenv("HOME")), folder.string());
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
        EXPECT_EQ(home.settings_dir(), folder / ".config" / "quintaro");
        EXPECT_TRUE(std::filesystem::is_directory(home.settings_dir()));
        // A file is left inside so that removal at scope end has to delete a non-empty folder.
        std::ofstream(home.settings_dir() / "watchlist.json") << "[]";
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    // HOME may have been unset before the test, so a null result counts as empty on both sides.
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), old_home);
    EXPECT_STREQ(std::getenv("XDG_CONFIG_HOME"), "/nonexistent-config");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(TestCa, TrustedAndUntrustedAreDistinctAndWrittenToFiles) {
    const auto& trusted = base::testing::TestCa::trusted();
    const auto& untrusted = base::testing::TestCa::untrusted();
    EXPECT_NE(trusted.ca_pem(), untrusted.ca_pem());
    // The same address shows that trusted() returns one shared instance each time.
    EXPECT_EQ(&trusted, &base::testing::TestCa::trusted());
    std::ifstream in(trusted.ca_file());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, trusted.ca_pem());
    const auto leaf = trusted.issue({"api.example.test"});
    EXPECT_NE(leaf.cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(leaf.key_pem.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
