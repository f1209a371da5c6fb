/*
 * Finds the user's folders: home_dir tries $HOME, then the account entry of the real user id, and
 * data_home falls back on home_dir when XDG_DATA_HOME is not absolute.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base::paths {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    // When sysconf gives no positive size, a 16384-byte buffer is used instead.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with found still null means no entry exists; an empty pw_dir counts as none
    // too.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> data_home() {
    // A relative value is invalid by the XDG rules and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return fs::path(xdg);
    const auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace base::paths
