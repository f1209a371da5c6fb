/*
 * Checks how the settings folder is chosen under a temporary home. The tests cover the path
 * builders, and resolve_config_dir moving the older folder into place only when the newer one is
 * absent and logging what happened. They also cover config_dir keeping one answer for the whole
 * process. Each test starts from a fresh fixture, so no folder exists until the test creates it.
 */
#include "veltrano-core/src/trade/config_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "base/testing/temp_home.hpp"

namespace cfg = veltrano_core::trade::config;
namespace fs = std::filesystem;

namespace {

class SettingsFolderTest : public ::testing::Test {
protected:
    base::testing::TempHome home;
    // These initializers read the members declared above them, so home, config, new_dir and
    // old_dir must stay in this order.
    fs::path config = home.path() / ".config";
    fs::path new_dir = config / "quintaro";
    fs::path old_dir = config / "tarvessa";

    // Creates any missing parent folders first, because the stream cannot open a file inside a
    // folder that does not exist.
    static void touch(const fs::path& path, std::string_view text = "x") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
};

}  // namespace

TEST_F(SettingsFolderTest, BuildersFollowTheHomeFolder) {
    EXPECT_EQ(cfg::default_config_dir(), new_dir);
    EXPECT_EQ(cfg::legacy_config_dir(), old_dir);
    EXPECT_FALSE(fs::exists(new_dir));
}

TEST_F(SettingsFolderTest, OnlyTheOlderFolderIsMovedOnce) {
    touch(old_dir / "watchlist.json", "[]");
    base::log::Capture capture;
    // The older folder is renamed as a whole, so its file appears under the new path and the older
    // path no longer exists.
    EXPECT_EQ(cfg::resolve_config_dir(new_dir, old_dir), new_dir);
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_TRUE(fs::exists(new_dir / "watchlist.json"));
    EXPECT_TRUE(capture.contains(base::log::Level::info, "veltrano_core::trade::config",
                                 "moved " + old_dir.string() + " to " + new_dir.string()));
}

TEST_F(SettingsFolderTest, BothFoldersLeaveTheOlderAlone) {
    touch(old_dir / "a");
    touch(new_dir / "b");
    base::log::Capture capture;
    EXPECT_EQ(cfg::resolve_config_dir(new_dir, old_dir), new_dir);
    EXPECT_TRUE(fs::exists(old_dir / "a"));
    // When both folders exist, nothing is moved and nothing is logged.
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SettingsFolderTest, NeitherFolderCreatesNothing) {
    EXPECT_EQ(cfg::resolve_config_dir(new_dir, old_dir), new_dir);
    EXPECT_FALSE(fs::exists(new_dir));
    EXPECT_FALSE(fs::exists(old_dir));
}

TEST_F(SettingsFolderTest, FailedMoveKeepsTheOlderFolder) {
    touch(old_dir / "a");
    // The new folder's parent is a regular file: the rename fails (ENOTDIR), as it would without write permission.
    const fs::path blocked_parent = home.path() / "blocked";
    touch(blocked_parent);
    const fs::path unreachable = blocked_parent / "quintaro";
    base::log::Capture capture;
    // When the move fails, the caller gets the older folder back, and the warning includes the
    // system error text.
    EXPECT_EQ(cfg::resolve_config_dir(unreachable, old_dir), old_dir);
    EXPECT_TRUE(fs::exists(old_dir / "a"));
    EXPECT_TRUE(capture.contains(base::log::Level::warn, "veltrano_core::trade::config",
                                 "could not move " + old_dir.string() + " to " + unreachable.string() +
                                     ": Not a directory; still using it"));
}

TEST_F(SettingsFolderTest, ProcessFolderIsFixedOnceDecided) {
    const fs::path first = cfg::config_dir();
    // Creating and then removing the folder changes what a new decision would see, yet the second
    // call must still return the first answer.
    fs::create_directories(first);
    fs::remove_all(first);
    EXPECT_EQ(cfg::config_dir(), first);
    // The process-wide answer may have been decided under an earlier home, so only its last
    // component is compared.
    EXPECT_EQ(first.filename(), "quintaro");
}
