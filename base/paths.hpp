#pragma once
// The user's folders, as the environment and the account database give them.

#include <filesystem>
#include <optional>

namespace base::paths {

// The home folder: $HOME when set and not empty, else the account's entry; nullopt when neither is known.
std::optional<std::filesystem::path> home_dir();

// The application-support folder of user data: $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share;
// nullopt without a home folder.
std::optional<std::filesystem::path> data_home();

}  // namespace base::paths
