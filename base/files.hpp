#pragma once
// Files: whole reads with a size cap, atomic replacement, change stamps, and a move-only descriptor.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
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
// the cap is an error.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = default_read_cap);
// The same, but nothing at the path (ENOENT) is nullopt rather than an error, for callers that then use defaults.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       std::size_t max_bytes = default_read_cap);

// Replaces the file's content atomically: a temporary file in the same folder, written whole, flushed, fsynced,
// given `mode` (default 0644, or the existing file's mode), renamed over the path, and the folder fsynced. On any
// failure the temporary file is removed and the old file stays as it was. Creates no folders.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt);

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
