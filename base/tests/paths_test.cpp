/*
 * Checks that data_home uses XDG_DATA_HOME only when its value is absolute, and otherwise falls
 * back to ".local/share" under the home directory.
 */
#include "base/paths.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/testing/temp_home.hpp"

namespace {

// TempHome makes home_dir() report its own path, as the first assertion confirms, so the fallback
// can be compared exactly.
TEST(Paths, DataHomeIsAnAbsoluteXdgValueElseUnderHome) {
    base::testing::TempHome home;
    ASSERT_EQ(base::paths::home_dir(), home.path());
    EXPECT_EQ(base::paths::data_home(), home.path() / ".local" / "share");

    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // An absolute value is returned unchanged.
    EXPECT_EQ(base::paths::data_home(), std::filesystem::path("/srv/data"));
    // A relative value is invalid and ignored.
    ::setenv("XDG_DATA_HOME", "data", 1);
    EXPECT_EQ(base::paths::data_home(), home.path() / ".local" / "share");
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
