#include "veltrano-core/src/trade/config_dir.hpp"

#include <string>
#include <system_error>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace veltrano_core::trade::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "veltrano_core::trade::config";

bool exists_following_links(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

}  // namespace

// Without a home folder the names are relative to the working folder.
fs::path default_config_dir() { return base::paths::home_dir().value_or(fs::path()) / ".config" / "quintaro"; }

fs::path legacy_config_dir() { return base::paths::home_dir().value_or(fs::path()) / ".config" / "tarvessa"; }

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
