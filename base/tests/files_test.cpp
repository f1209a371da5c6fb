#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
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

    // A file its owner could not read or write: the new one keeps the rest of the mode, but its owner can.
    ASSERT_EQ(::chmod(file.c_str(), 0044), 0);
    put(file, "readable again");
    EXPECT_EQ(mode_of(file), 0644u);

    const std::string big(3 << 20, 'x');
    put(file, big);
    EXPECT_EQ(content(file), big);
    EXPECT_EQ(names(), std::vector<std::string>{"watchlist.json"});
}

TEST_F(Files, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsMode) {
    struct Case {
        mode_t umask;
        mode_t created;
    };
    const Case cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {027, 0640}};
    const mode_t before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        const fs::path file = dir_ / "telemetry.json";
        fs::remove(file);
        ::umask(c.umask);
        put(file, "new");
        EXPECT_EQ(mode_of(file), c.created);
        // Replaced under another umask: the file keeps the mode it has.
        ::umask(c.umask == 077 ? 022 : 077);
        put(file, "replaced");
        EXPECT_EQ(mode_of(file), c.created);
    }
    ::umask(before);
    EXPECT_EQ(names(), std::vector<std::string>{"telemetry.json"});
}

TEST_F(Files, AFileLockExcludesAnotherHolderAndIsNeverTakenThroughALink) {
    const fs::path lock = dir_ / "sending.lock";
    auto held = bf::lock_file(lock, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    EXPECT_TRUE(fs::is_regular_file(lock));
    EXPECT_EQ(bf::lock_file(lock, std::chrono::milliseconds(20)).error().root(), "another process holds the lock");
    { auto released = std::move(*held); }
    EXPECT_TRUE(bf::lock_file(lock, std::chrono::milliseconds(0)));

    fs::remove(lock);
    fs::create_symlink(dir_ / "elsewhere", lock);
    EXPECT_FALSE(bf::lock_file(lock, std::chrono::milliseconds(0)));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_EQ(bf::lock_file(lock, std::chrono::milliseconds(0)).error().root(), "not a regular file");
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

// RLIMIT_FSIZE at `bytes` while it lives, SIGXFSZ ignored: a write past it fails with EFBIG and the process survives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &previous_action_), 0);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit_), 0);
        rlimit small = previous_limit_;
        small.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
        ::sigaction(SIGXFSZ, &previous_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct sigaction previous_action_ {};
    rlimit previous_limit_{};
};

TEST_F(Files, FailedWriteLeavesTheOldFile) {
    const fs::path file = dir_ / "notes.json";
    put(file, "old");
    // A file-size limit makes write() fail with EFBIG half way.
    const auto result = [&] {
        const FileSizeLimit limit(1000);
        return bf::write_atomic(file, std::string(5000, 'n'));
    }();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().root(), "File too large");
    EXPECT_TRUE(result.error().outer().starts_with("writing " + (dir_ / ".notes.json.tmp-").string()))
        << result.error().to_string();
    EXPECT_EQ(content(file), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"notes.json"});
}

TEST_F(Files, ABatchWritesEveryFileWholeWithTheModesWriteAtomicGives) {
    const fs::path kept = dir_ / "kept.json";
    const fs::path unreadable = dir_ / "unreadable.json";
    put(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    put(unreadable, "old");
    ASSERT_EQ(::chmod(unreadable.c_str(), 0044), 0);
    const std::string big(3 << 20, 'x');
    const mode_t before = ::umask(027);
    const bf::AtomicWrite files[] = {{kept, "kept, longer"},
                                     {unreadable, "readable again"},
                                     {dir_ / "new.json", big},
                                     {dir_ / "given.json", "", 0604}};
    const auto written = bf::write_atomic_batch(files);
    ::umask(before);
    ASSERT_TRUE(written) << written.error().to_string();

    EXPECT_EQ(content(kept), "kept, longer");
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(content(unreadable), "readable again");
    EXPECT_EQ(mode_of(unreadable), 0644u);
    EXPECT_EQ(content(dir_ / "new.json"), big);
    EXPECT_EQ(mode_of(dir_ / "new.json"), 0640u) << "a new file takes the umask";
    EXPECT_EQ(content(dir_ / "given.json"), "");
    EXPECT_EQ(mode_of(dir_ / "given.json"), 0604u);
    EXPECT_EQ(names(), (std::vector<std::string>{"given.json", "kept.json", "new.json", "unreadable.json"}));
    EXPECT_TRUE(bf::write_atomic_batch({})) << "nothing to write is no failure";
}

TEST_F(Files, ABatchFailingBeforeItsRenamesChangesNoFileAndLeavesNoTemporaryFile) {
    const fs::path first = dir_ / "first.json";
    const fs::path taken = dir_ / "taken";
    put(first, "old");
    fs::create_directory(taken);
    struct Case {
        const char* what;
        std::vector<bf::AtomicWrite> files;
        std::string root;
        std::string outer_start;
        rlim_t size_limit = RLIM_INFINITY;
    };
    const std::string big(5000, 'n');
    const Case cases[] = {
        {"a target is a folder",
         {{first, "new"}, {dir_ / "second.json", "new"}, {taken, "new"}, {dir_ / "third.json", "new"}},
         "Is a directory",
         "replacing " + taken.string()},
        {"a content passes the file-size limit",
         {{first, "new"}, {dir_ / "second.json", big}, {dir_ / "third.json", "new"}},
         "File too large",
         "writing " + (dir_ / ".second.json.tmp-").string(),
         1000},
        {"a target in another folder",
         {{first, "new"}, {taken / "second.json", "new"}},
         "not in the folder " + dir_.string(),
         "writing " + (taken / "second.json").string()},
        {"the folder is a regular file",
         {{first / "a", "new"}, {first / "b", "new"}},
         "Not a directory",
         "creating a temporary file for " + (first / "a").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = [&] {
            std::optional<FileSizeLimit> limit;
            if (c.size_limit != RLIM_INFINITY) limit.emplace(c.size_limit);
            return bf::write_atomic_batch(c.files);
        }();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().root(), c.root);
        EXPECT_TRUE(result.error().outer().starts_with(c.outer_start)) << result.error().to_string();
        EXPECT_EQ(content(first), "old");
        EXPECT_EQ(names(), (std::vector<std::string>{"first.json", "taken"}));
        EXPECT_TRUE(fs::is_empty(taken));
    }
}

TEST_F(Files, ABatchWhoseRenameFailsMidwayKeepsTheFilesRenamedBeforeIt) {
    const fs::path first = dir_ / "first.json";
    put(first, "old");
    // A name past the system's limit: its temporary file, named after a shortened name, is written, and the rename
    // into place is the step that fails.
    const fs::path too_long = dir_ / std::string(300, 'n');
    const bf::AtomicWrite files[] = {{first, "new"}, {too_long, "new"}, {dir_ / "third.json", "new"}};
    const auto result = bf::write_atomic_batch(files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "replacing " + too_long.string() + ": File name too long");
    EXPECT_EQ(content(first), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"first.json"});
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

TEST_F(Files, ReadingAFifoOrADeviceNeverBlocks) {
    // With no writer, a blocking open of a FIFO would wait forever.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        const auto read = bf::read_file_if_exists(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().root(), "not a regular file") << path;
    }
}

TEST_F(Files, WriteAtomicReplacesALinkInsteadOfWritingThroughIt) {
    const fs::path target = dir_ / "target";
    put(target, "keep me");
    fs::create_symlink(target, dir_ / "link");
    put(dir_ / "link", "new");
    EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(content(dir_ / "link"), "new");
    EXPECT_EQ(content(target), "keep me");
}

TEST_F(Files, RewriteLockedSeesTheCurrentContentAndNeverReplacesAnUnreadableFile) {
    const fs::path file = dir_ / "daily.json";
    std::vector<std::optional<std::string>> seen;
    const bf::Rewrite append_x = [&](const std::optional<std::string>& current) -> base::Result<std::string> {
        seen.push_back(current);
        return current.value_or("") + "x";
    };
    ASSERT_TRUE(bf::rewrite_locked(file, 100, append_x));
    ASSERT_TRUE(bf::rewrite_locked(file, 100, append_x));
    EXPECT_EQ(content(file), "xx");
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, "x"}));

    // Over the size limit, a folder, a FIFO: the rewrite is not even asked, and the entry stays as it was.
    const auto refused = bf::rewrite_locked(file, 1, append_x);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().root(), "larger than 1 bytes");
    EXPECT_EQ(content(file), "xx");
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(bf::rewrite_locked(dir_ / "folder", 100, append_x).error().root(), "not a regular file");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(bf::rewrite_locked(dir_ / "fifo", 100, append_x).error().root(), "not a regular file");
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_EQ(seen.size(), 2u);

    // A failing rewrite leaves the file alone.
    const bf::Rewrite refuse = [](const std::optional<std::string>&) -> base::Result<std::string> {
        return base::fail("no");
    };
    EXPECT_FALSE(bf::rewrite_locked(file, 100, refuse));
    EXPECT_EQ(content(file), "xx");
}

TEST_F(Files, FolderLockExcludesAnotherHolderAndGivesUp) {
    auto held = bf::lock_folder(dir_);
    ASSERT_TRUE(held);
    // Another open of the folder is another holder, as another process would be.
    const auto second = bf::lock_folder(dir_, std::chrono::milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().root(), "another process holds the lock");
    { auto released = std::move(*held); }
    EXPECT_TRUE(bf::lock_folder(dir_, std::chrono::milliseconds(50)));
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
