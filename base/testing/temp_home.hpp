#pragma once
// A temporary folder set as HOME (and XDG_* unset) for the life of the object; removed afterwards. Settings-folder
// code reads HOME, so tests never touch the real one.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace base::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // HOME/.config/quintaro, created.
    std::filesystem::path settings_dir() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> old_home_;
    std::vector<std::pair<std::string, std::string>> old_xdg_;  // restored at destruction
};

// A fresh temporary folder removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace base::testing
