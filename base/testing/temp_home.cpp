/*
 * Creates temporary directories with mkdtemp under the system temp directory and removes them
 * recursively on destruction. TempHome also points HOME at its directory and unsets the XDG
 * base-directory variables, then restores both on destruction. setenv and unsetenv change the
 * environment of the whole process, not just one thread.
 */
#include "base/testing/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace base::testing {
namespace {

// mkdtemp fills the six X's in place in pattern's buffer with a unique suffix and creates the
// directory; on failure it throws with errno.
std::filesystem::path make_temp_dir(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

// Errors are swallowed so that the destructors never throw.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The XDG variables would send settings code past HOME; they are unset while a TempHome lives.
constexpr const char* xdg_variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

}  // namespace

TempHome::TempHome() : path_(make_temp_dir("veltrano-home")) {
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    for (const char* name : xdg_variables) {
        if (const char* value = std::getenv(name)) old_xdg_.emplace_back(name, value);
        ::unsetenv(name);
    }
    ::setenv("HOME", path_.c_str(), 1);
}

// XDG variables that were unset before construction stay unset; only the ones recorded in old_xdg_
// get their values back.
TempHome::~TempHome() {
    if (old_home_) {
        ::setenv("HOME", old_home_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    for (const auto& [name, value] : old_xdg_) ::setenv(name.c_str(), value.c_str(), 1);
    remove_quietly(path_);
}

// Creates the directory on every call; create_directories throws if it cannot.
std::filesystem::path TempHome::settings_dir() const {
    auto dir = path_ / ".config" / "quintaro";
    std::filesystem::create_directories(dir);
    return dir;
}

TempDir::TempDir() : path_(make_temp_dir("veltrano-test")) {}

TempDir::~TempDir() { remove_quietly(path_); }

}  // namespace base::testing
