#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace bf = base::files;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "base-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Every name in the folder, to show that no temporary file was left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static void put(const fs::path& path, const std::string& bytes) { ASSERT_TRUE(bf::write_atomic(path, bytes)); }
    static std::string content(const fs::path& path) { return bf::read_file(path).value(); }
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    fs::path dir_;
};

TEST_F(Files, WriteAtomicReplacesContentAndKeepsOrSetsTheMode) {
    const fs::path file = dir_ / "watchlist.json";
    put(file, "first");
    EXPECT_EQ(content(file), "first");
    EXPECT_EQ(mode_of(file), 0644u);

    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    put(file, "second, longer");
    EXPECT_EQ(content(file), "second, longer");
    EXPECT_EQ(mode_of(file), 0600u) << "an existing file's mode is kept";

    ASSERT_TRUE(bf::write_atomic(file, "", 0640));
    EXPECT_EQ(content(file), "");
    EXPECT_EQ(mode_of(file), 0640u);

    const std::string big(3 << 20, 'x');
    put(file, big);
    EXPECT_EQ(content(file), big);
    EXPECT_EQ(names(), std::vector<std::string>{"watchlist.json"});
}

TEST_F(Files, FailedReplacementLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path file = dir_ / "daily.json";
    put(file, "old");

    // The target is a folder: the temporary file is written, the rename fails, and the temporary file goes.
    const fs::path folder_target = dir_ / "taken";
    fs::create_directory(folder_target);
    const auto onto_folder = bf::write_atomic(folder_target, "new");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().to_string(), "replacing " + folder_target.string() + ": Is a directory");

    // The path's folder is a regular file.
    const auto under_file = bf::write_atomic(file / "child", "new");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().root(), "Not a directory");
    EXPECT_EQ(under_file.error().outer(), "creating a temporary file for " + (file / "child").string());

    // The folder is gone.
    const auto no_folder = bf::write_atomic(dir_ / "gone" / "daily.json", "new");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().root(), "No such file or directory");

    EXPECT_EQ(content(file), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"daily.json", "taken"}));
    EXPECT_TRUE(fs::is_empty(folder_target));
}

TEST_F(Files, FailedWriteLeavesTheOldFile) {
    const fs::path file = dir_ / "notes.json";
    put(file, "old");
    // A file-size limit makes write() fail with EFBIG half way (SIGXFSZ ignored so the process survives it).
    struct sigaction ignore {}, previous_action {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous_action), 0);
    rlimit previous_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
    rlimit small = previous_limit;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = bf::write_atomic(file, std::string(5000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &previous_limit);
    ::sigaction(SIGXFSZ, &previous_action, nullptr);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().root(), "File too large");
    EXPECT_TRUE(result.error().outer().starts_with("writing " + (dir_ / ".notes.json.tmp-").string()))
        << result.error().to_string();
    EXPECT_EQ(content(file), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"notes.json"});
}

TEST_F(Files, StampChangesOnSameSizeRewrite) {
    const fs::path file = dir_ / "w.json";
    EXPECT_FALSE(bf::stamp(file));
    put(file, "aaaa");
    const auto before = bf::stamp(file);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size, 4u);
    EXPECT_EQ(bf::stamp(file), before) << "unchanged file, same stamp";
    put(file, "bbbb");
    const auto after = bf::stamp(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size, 4u);
    EXPECT_NE(after->inode, before->inode);
    EXPECT_NE(after, before);
}

TEST_F(Files, ReadFileReportsWhyItFailed) {
    const fs::path file = dir_ / "f";
    put(file, "0123456789");
    EXPECT_EQ(bf::read_file(file, 10).value(), "0123456789");
    const auto too_big = bf::read_file(file, 9);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().to_string(), "reading " + file.string() + ": larger than 9 bytes");
    EXPECT_FALSE(bf::read_file_if_exists(file, 9));

    const auto missing = bf::read_file(dir_ / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "reading " + (dir_ / "none").string() + ": No such file or directory");
    const auto absent = bf::read_file_if_exists(dir_ / "none");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    EXPECT_EQ(bf::read_file_if_exists(file).value(), "0123456789");

    // Only ENOENT means "nothing there": a regular file where a folder should be is an error.
    const auto not_dir = bf::read_file_if_exists(file / "child");
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().root(), "Not a directory");
    const auto folder = bf::read_file(dir_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().root(), "not a regular file");
    // A dangling symlink reads as missing.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link");
    EXPECT_FALSE(bf::read_file_if_exists(dir_ / "link").value().has_value());
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        bf::UniqueFd a(raw);
        bf::UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        bf::UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), raw);
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when the owner went";
    EXPECT_EQ(bf::system_error_text(ENOENT), "No such file or directory");
}

}  // namespace
