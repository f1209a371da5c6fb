#pragma once
// Files: whole reads with a size cap, atomic replacement, change stamps, and a move-only descriptor.

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace base::files {

// Owns a file descriptor; closes it once. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

inline constexpr std::size_t default_read_cap = 64u << 20;

// Reads a whole regular file. Errors carry the system's text ("No such file or directory"); a file larger than
// the cap is an error, and so is anything that is not a regular file ("not a regular file"): the open never blocks,
// so a FIFO or a device in a file's place is refused instead of hanging the reader.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = default_read_cap);
// The same, but nothing at the path (ENOENT) is nullopt rather than an error, for callers that then use defaults.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       std::size_t max_bytes = default_read_cap);

// Replaces the file's content atomically: a temporary file in the same folder, written whole, flushed, fsynced,
// given `mode` (default: the existing file's mode, or for a new file 0666 less the umask, as any program's new
// file), renamed over the path, and the folder fsynced. On any failure the temporary file is removed and the old
// file stays as it was. Creates no folders. The rename replaces whatever entry is at the path, a symbolic link
// included, so a write never lands outside the folder. Unless `mode` says otherwise, the owner can always read and
// write the new file, whatever mode the old one had.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt);

// One file of `write_atomic_batch`: its path, its new content, and its mode as `write_atomic` takes it.
struct AtomicWrite {
    std::filesystem::path path;
    std::string_view bytes;
    std::optional<mode_t> mode = std::nullopt;
};

// Replaces several files of one folder, each as `write_atomic` does, at the cost of about one write-back for all of
// them: every content is written whole to its temporary file (same creation and mode rules), the file system is
// synced once, then each file is renamed over its path in order and the folder fsynced once. A failure before the
// renames removes every temporary file and changes no target; a rename failing midway is reported, and the files
// renamed before it are whole and durable. Every path must have the same parent folder; a path given twice ends with
// its last content. The sync writes back the whole file system, so its time also depends on other programs' writes.
Status write_atomic_batch(std::span<const AtomicWrite> files);

// An exclusive advisory lock (flock), released when the object goes. Not re-entrant: one holder per process at a
// time, since another open of the same folder or file is another holder, as another process would be.
class AdvisoryLock {
public:
    explicit AdvisoryLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};
// Files that are replaced by rename cannot carry a lock themselves, so processes sharing a settings folder lock the
// folder around each read-modify-write.
using FolderLock = AdvisoryLock;
// Waits up to `patience` for the lock; a holder that keeps it longer makes this fail instead of hanging the caller.
// That failure is the one `held_elsewhere` answers true for: it passes once the holder lets go.
Result<FolderLock> lock_folder(const std::filesystem::path& folder,
                               std::chrono::milliseconds patience = std::chrono::seconds(5));
// The same on a lock file of its own (created, 0666 less the umask, when missing; never through a link; refused when
// it is not a regular file): for a lock held across slow work, such as a network request, that must not hold up the
// folder's read-modify-writes.
Result<AdvisoryLock> lock_file(const std::filesystem::path& file, std::chrono::milliseconds patience);

// True when a lock failed only because another holder kept it past the patience, not because it cannot be taken.
bool held_elsewhere(const Error& lock_error);

// A read-modify-write of a file that other processes may rewrite too. Under the folder's lock: reads the file
// (nullopt when there is none), gives the content to `rewrite`, and replaces the file atomically with the bytes it
// returns. A file that exists but cannot be read (no permission, not a regular file, over `max_bytes`) is never
// replaced: its read error is the result. A failing `rewrite` leaves the file as it was. Creates no folders.
using Rewrite = std::function<Result<std::string>(const std::optional<std::string>& current)>;
Status rewrite_locked(const std::filesystem::path& path, std::size_t max_bytes, const Rewrite& rewrite);

// What identifies one version of a file: modification time in nanoseconds, size and inode. Writes within one
// timestamp tick still change size or inode (atomic replacement makes a new inode).
struct Stamp {
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};
std::optional<Stamp> stamp(const std::filesystem::path& path);

// Calls `fn` again while it fails with EINTR; returns its last result.
template <class F>
auto retry_eintr(F&& fn) -> decltype(fn()) {
    decltype(fn()) result;
    do {
        result = fn();
    } while (result == -1 && errno == EINTR);
    return result;
}

// The text of an errno value ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace base::files
