#include "veltrano-core/src/trade/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"

namespace veltrano_core::trade::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "veltrano_core::trade::config";

// The home folder: $HOME when set and not empty, else the account's entry; empty when neither is known.
fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return fs::path(result->pw_dir);
    }
    return {};
}

bool exists_following_links(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

}  // namespace

fs::path default_config_dir() { return home_dir() / ".config" / "quintaro"; }

fs::path legacy_config_dir() { return home_dir() / ".config" / "tarvessa"; }

fs::path resolve_config_dir(const fs::path& new_dir, const fs::path& old_dir) {
    if (exists_following_links(new_dir)) return new_dir;
    if (!exists_following_links(old_dir)) return new_dir;
    std::error_code error;
    fs::rename(old_dir, new_dir, error);
    if (!error) {
        base::log::info(log_target, "moved {} to {}", old_dir.string(), new_dir.string());
        return new_dir;
    }
    // Another process (the window and the tool server start together) may have moved it a moment ago.
    if (exists_following_links(new_dir)) return new_dir;
    base::log::warn(log_target, "could not move {} to {}: {}; still using it", old_dir.string(), new_dir.string(),
                    base::files::system_error_text(error.value()));
    return old_dir;
}

fs::path config_dir() {
    // A function-local static is initialised once, by the first caller, while concurrent callers wait.
    static const fs::path dir = resolve_config_dir(default_config_dir(), legacy_config_dir());
    return dir;
}

}  // namespace veltrano_core::trade::config
