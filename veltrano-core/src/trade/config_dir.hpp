#pragma once
// The program's settings folder: "quintaro" in the home folder's ".config" folder, decided once per process. An older
// release used "tarvessa"; the first call moves that folder to the new name when only the old one exists.

#include <filesystem>

namespace veltrano_core::trade::config {

// HOME/.config/quintaro, computed on each call; a relative ".config/quintaro" without a home folder.
std::filesystem::path default_config_dir();
// HOME/.config/tarvessa, the older release's folder; computed on each call.
std::filesystem::path legacy_config_dir();

// The process's settings folder. The first call decides it (and may move the older folder); later calls return the
// same path whatever happened to the folders since. Never creates the folder. Safe from any thread.
std::filesystem::path config_dir();

// The decision itself, for the given new and old paths: the new folder when it exists or when no old one exists; else
// the old one is renamed to the new name (logged at info) and the new one is used; when the rename fails and the new
// folder still does not exist, the old folder stays in use (logged as a warning).
std::filesystem::path resolve_config_dir(const std::filesystem::path& new_dir, const std::filesystem::path& old_dir);

}  // namespace veltrano_core::trade::config
