#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base::paths {

namespace fs = std::filesystem;

namespace {

// A field of this account's entry in the password database, when it is there and not empty.
std::optional<fs::path> account_field(char* passwd::*field) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->*field != nullptr && *(found->*field) != '\0') {
        return fs::path(found->*field);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    return account_field(&passwd::pw_dir);
}

std::optional<fs::path> account_shell() { return account_field(&passwd::pw_shell); }

std::optional<fs::path> data_home() {
    // A relative value is invalid by the XDG rules and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return fs::path(xdg);
    const auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace base::paths
