#include "veltrano-core/src/trade/wallet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/files.hpp"

namespace veltrano_core::trade::wallet {
namespace fs = std::filesystem;
using base::files::retry_eintr;
using base::files::system_error_text;
using base::files::UniqueFd;

namespace {

// A key file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t max_key_file_bytes = 64 * 1024;

std::string octal_mode(mode_t mode) {
    char digits[8];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(mode & 0777), 8);
    return std::string(digits, end);
}

// Reads the whole key file into wiped memory.
base::Result<solana::SecretText> read_secret(const fs::path& path) {
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd) return base::fail(system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return base::fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return base::fail("not a regular file");
    if (static_cast<std::size_t>(info.st_size) > max_key_file_bytes) return base::fail("the file is too large for a key file");

    solana::SecretText text;
    text.str().resize(max_key_file_bytes + 1);
    std::size_t used = 0;
    while (used < text.str().size()) {
        const ssize_t got = retry_eintr([&] { return ::read(fd.get(), text.str().data() + used, text.str().size() - used); });
        if (got < 0) return base::fail(system_error_text(errno));
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    if (used > max_key_file_bytes) return base::fail("the file is too large for a key file");
    // Shrinking keeps the allocation, which SecretText wipes whole.
    text.str().resize(used);
    return text;
}

// mkdir -p with mode 0700 for the folders it makes; existing folders keep their mode.
base::Status make_private_dirs(const fs::path& folder) {
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        if (part.empty() || part == built.root_path()) continue;
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        const int error = errno;
        if (error == EEXIST) {
            struct stat info {};
            if (::stat(built.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            return base::fail(system_error_text(ENOTDIR));
        }
        return base::fail(system_error_text(error));
    }
    return base::ok();
}

base::Status write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = retry_eintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (wrote < 0) return base::fail(system_error_text(errno));
        done += static_cast<std::size_t>(wrote);
    }
    return base::ok();
}

}  // namespace

LoadResult load(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return NoKeyFile{};
        return LoadError{system_error_text(errno)};
    }
    if (::stat(path.c_str(), &info) != 0)
        return LoadError{"cannot check who can read " + path.string() + ": " + system_error_text(errno)};
    if ((info.st_mode & 077) != 0) {
        const std::string shown = path.string();
        return LoadError{shown + " is readable by other users (mode " + octal_mode(info.st_mode) +
                         "); run: chmod 600 " + shown};
    }
    auto text = read_secret(path);
    if (!text) return LoadError{text.error().to_string()};
    auto key = solana::Keypair::from_json(text->str());
    if (!key) return LoadError{key.error().to_string()};
    return std::move(*key);
}

base::Result<solana::Keypair> create(const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        if (auto made = make_private_dirs(folder); !made) return base::fail(std::move(made).error());
    }

    // O_EXCL never replaces a key; O_NOFOLLOW refuses to write through a symbolic link planted at the path.
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!fd) return base::fail(system_error_text(errno));

    // From here on a failure removes the half-made file, so a later attempt starts clean.
    const auto abandon = [&](int error) {
        fd = UniqueFd();
        ::unlink(path.c_str());
        return base::fail(system_error_text(error));
    };
    // The creation mode passed the umask; set it outright.
    if (::fchmod(fd.get(), 0600) != 0) return abandon(errno);

    auto key = solana::Keypair::generate();
    {
        const auto text = key.to_json();
        if (auto wrote = write_all(fd.get(), text.str()); !wrote) {
            fd = UniqueFd();
            ::unlink(path.c_str());
            return base::fail(std::move(wrote).error());
        }
    }
    if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return abandon(errno);
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return base::fail(system_error_text(error));
    }

    // The new name must survive a crash too: flush the folder's entry.
    UniqueFd dir(retry_eintr([&] {
        return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }));
    if (dir) (void)retry_eintr([&] { return ::fsync(dir.get()); });
    return key;
}

}  // namespace veltrano_core::trade::wallet
