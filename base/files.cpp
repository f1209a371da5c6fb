#include "base/files.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/numbers.hpp"

namespace base::files {
namespace {

// The failure of one step: the system's text, with the step and the path as context.
Failure step_failed(int error_number, std::string step) {
    return fail(Error(system_error_text(error_number)).context(std::move(step)));
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) return fail(system_error_text(errno));
        if (written == 0) return fail(system_error_text(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

// Removes the temporary file unless told that the rename has taken it.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    TempFileGuard(TempFileGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFileGuard& operator=(TempFileGuard&&) = delete;
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// A hidden temporary file beside the target, of a fresh name, created exclusively (nobody else's file is ever reused)
// and never through a link. A file whose mode is decided later is created 0600 (nobody else can open it meanwhile);
// a new file is created 0666 so that the kernel takes the umask off, as for any new file of any program: the
// user's umask decides who may read what we write, not a fixed mode of ours.
Result<std::pair<UniqueFd, std::string>> create_temp_beside(const std::filesystem::path& folder, std::string name,
                                                            mode_t create_mode) {
    if (name.size() > 200) name.resize(200);
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            random = static_cast<std::uint64_t>(::getpid()) << 32 ^
                     static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        random ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
        std::string suffix;
        constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 8; ++i, random /= digits.size()) suffix += digits[random % digits.size()];
        std::string temp_path = (folder / ("." + name + ".tmp-" + suffix)).string();
        UniqueFd fd(retry_eintr([&] {
            return ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        }));
        if (fd) return std::pair{std::move(fd), std::move(temp_path)};
        if (errno != EEXIST) return fail(system_error_text(errno));
    }
    return fail(system_error_text(EEXIST));
}

// Opens for reading without ever blocking: opening a FIFO for reading would otherwise wait for a writer forever.
// The flag is harmless for the regular files read afterwards.
UniqueFd open_for_reading(const std::filesystem::path& path) {
    return UniqueFd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
}

Result<std::string> read_open_file(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        return step_failed(error, "reading " + path.string());
    }
    if (!S_ISREG(info.st_mode)) return fail(Error("not a regular file").context("reading " + path.string()));
    std::string content;
    // The size is a hint only: the file may grow or shrink while it is read, and the cap holds either way.
    content.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes) + 1);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (got < 0) {
            const int error = errno;
            return step_failed(error, "reading " + path.string());
        }
        if (got == 0) break;
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
            return fail(Error("larger than " + format_uint(max_bytes) + " bytes").context("reading " + path.string()));
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    // close is not retried on EINTR: on Linux the descriptor is released either way.
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    UniqueFd fd = open_for_reading(path);
    if (!fd) {
        const int error = errno;
        return step_failed(error, "reading " + path.string());
    }
    return read_open_file(fd.get(), path, max_bytes);
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes) {
    UniqueFd fd = open_for_reading(path);
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) return std::optional<std::string>();
        return step_failed(error, "reading " + path.string());
    }
    auto content = read_open_file(fd.get(), path, max_bytes);
    if (!content) return fail(std::move(content).error());
    return std::optional<std::string>(std::move(*content));
}

namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A new content written whole into a temporary file beside its target, not yet durable nor in place. The temporary
// file goes with this object unless `rename_into_place` took it.
struct StagedFile {
    UniqueFd fd;
    TempFileGuard temp;
    bool onto_folder = false;  // a folder is at the target's path: the rename will fail
};

Result<StagedFile> stage(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    // The existing file's mode carries over, except that its owner always keeps reading and writing it: a file we
    // write and then cannot read back is as good as lost. A new file keeps the mode it is created with.
    if (!mode && exists && S_ISREG(existing.st_mode)) mode = (existing.st_mode & 07777) | S_IRUSR | S_IWUSR;

    auto created = create_temp_beside(folder_of(path), path.filename().string(), mode ? 0600 : 0666);
    if (!created) return fail(std::move(created).error().context("creating a temporary file for " + path.string()));
    StagedFile staged{std::move(created->first), TempFileGuard(std::move(created->second)),
                      exists && S_ISDIR(existing.st_mode)};
    const std::string& temp_path = staged.temp.path();
    if (mode && ::fchmod(staged.fd.get(), *mode) != 0) {
        const int error = errno;
        return step_failed(error, "setting the mode of " + temp_path);
    }
    if (auto written = write_all(staged.fd.get(), bytes); !written) {
        return fail(std::move(written).context("writing " + temp_path).error());
    }
    return staged;
}

Status close_staged(StagedFile& staged) {
    if (::close(staged.fd.release()) != 0) {
        const int error = errno;
        return step_failed(error, "closing " + staged.temp.path());
    }
    return ok();
}

Status rename_into_place(StagedFile& staged, const std::filesystem::path& path) {
    if (::rename(staged.temp.path().c_str(), path.c_str()) != 0) {
        const int error = errno;
        return step_failed(error, "replacing " + path.string());
    }
    staged.temp.release();
    return ok();
}

UniqueFd open_folder(const std::filesystem::path& folder) {
    return UniqueFd(retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// A rename is only durable once the folder's entry is on disk. The new content is in place by then, so a failure
// here is reported but there is no old file left to keep.
Status sync_folder(const UniqueFd& folder_fd, const std::string& shown) {
    if (!folder_fd || (::fsync(folder_fd.get()) != 0 && errno != EINVAL)) {
        const int error = errno;
        return step_failed(error, "syncing the folder of " + shown);
    }
    return ok();
}

}  // namespace

Status write_atomic(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    auto staged = stage(path, bytes, mode);
    if (!staged) return fail(std::move(staged).error());
    if (::fsync(staged->fd.get()) != 0) {
        const int error = errno;
        return step_failed(error, "syncing " + staged->temp.path());
    }
    if (auto closed = close_staged(*staged); !closed) return closed;
    if (auto renamed = rename_into_place(*staged, path); !renamed) return renamed;
    return sync_folder(open_folder(folder_of(path)), path.string());
}

Status write_atomic_batch(std::span<const AtomicWrite> files) {
    if (files.empty()) return ok();
    const std::filesystem::path folder = folder_of(files.front().path);
    for (const auto& file : files) {
        if (folder_of(file.path) != folder) {
            return fail(Error("not in the folder " + folder.string()).context("writing " + file.path.string()));
        }
    }
    // Opened before anything is written: syncfs reports the write-back errors the file system has seen since this
    // descriptor was opened, so every page of ours that fails to reach the disk is among them. A folder that does not
    // open is reported by the first temporary file, in the words write_atomic uses.
    const UniqueFd folder_fd = open_folder(folder);
    const int folder_error = errno;

    std::vector<StagedFile> staged;
    staged.reserve(files.size());
    for (const auto& file : files) {
        auto one = stage(file.path, file.bytes, file.mode);
        if (!one) return fail(std::move(one).error());
        // Refused before any rename, in the rename's words, so that the batch changes either no file or all of them
        // for this cause.
        if (one->onto_folder) return step_failed(EISDIR, "replacing " + file.path.string());
        // Closed at once, so a large batch never runs out of descriptors; the sync below needs none of them.
        if (auto closed = close_staged(*one); !closed) return closed;
        staged.push_back(std::move(*one));
    }
    if (!folder_fd) return step_failed(folder_error, "syncing the files of " + folder.string());
    // One write-back of the whole file system instead of one per file: each fsync waits for its own journal commit,
    // which is most of the time of writing a small file.
    if (::syncfs(folder_fd.get()) != 0) {
        const int error = errno;
        return step_failed(error, "syncing the files of " + folder.string());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto renamed = rename_into_place(staged[i], files[i].path); !renamed) return renamed;
    }
    return sync_folder(folder_fd, folder.string());
}

namespace {

// The root of the one lock failure that passes by itself.
constexpr std::string_view held_elsewhere_text = "another process holds the lock";

// Polled rather than waited on: a blocking flock cannot be given up, and a stuck holder must not hang us.
Result<AdvisoryLock> take_lock(UniqueFd fd, const std::string& shown, std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) return AdvisoryLock(std::move(fd));
        const int error = errno;
        if (error != EWOULDBLOCK) return step_failed(error, "locking " + shown);
        if (std::chrono::steady_clock::now() >= give_up) {
            return fail(Error(std::string(held_elsewhere_text)).context("locking " + shown));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

bool held_elsewhere(const Error& lock_error) { return lock_error.root() == held_elsewhere_text; }

Result<FolderLock> lock_folder(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
    const std::filesystem::path shown = folder.empty() ? std::filesystem::path(".") : folder;
    UniqueFd fd(retry_eintr([&] { return ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd) {
        const int error = errno;
        return step_failed(error, "locking " + shown.string());
    }
    return take_lock(std::move(fd), shown.string(), patience);
}

Result<AdvisoryLock> lock_file(const std::filesystem::path& file, std::chrono::milliseconds patience) {
    UniqueFd fd(retry_eintr([&] {
        return ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    }));
    if (!fd) {
        const int error = errno;
        return step_failed(error, "locking " + file.string());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(Error("not a regular file").context("locking " + file.string()));
    }
    return take_lock(std::move(fd), file.string(), patience);
}

Status rewrite_locked(const std::filesystem::path& path, std::size_t max_bytes, const Rewrite& rewrite) {
    auto lock = lock_folder(folder_of(path));
    if (!lock) return fail(std::move(lock).error());
    auto current = read_file_if_exists(path, max_bytes);
    if (!current) return fail(std::move(current).error());
    auto bytes = rewrite(*current);
    if (!bytes) return fail(std::move(bytes).error());
    return write_atomic(path, *bytes);
}

std::optional<Stamp> stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    Stamp out;
    out.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.inode = static_cast<std::uint64_t>(info.st_ino);
    return out;
}

std::string system_error_text(int error_number) {
    // The "C" locale's texts: the process locale (set by GTK) must not translate messages that land in logs and files.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) return "error " + format_int(error_number);
    return ::strerror_l(error_number, c_locale);
}

}  // namespace base::files
