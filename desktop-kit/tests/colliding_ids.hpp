#pragma once
// Two ids of files added by hand whose item files have one name. FNV-1a-64 hashes the two prefixes below to the same
// value (57b8a187b6f3c35e), and a hash that is equal after a prefix stays equal for whatever follows it, so the paths
// "/tmp/vt1cadad72f0305453/{any}" and "/tmp/vt0244a6d45e1b3679/{any}" make ids "library:{path}" that share a file.
// The pair was found once by a search over such prefixes; the search is not part of the tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/testing/temp_home.hpp"

inline constexpr const char* colliding_folders[2] = {"/tmp/vt1cadad72f0305453", "/tmp/vt0244a6d45e1b3679"};

// A media file at the same place below each of the two folders, made for the life of the object: the item ids of the
// two paths share a file name.
class CollidingMediaFiles {
public:
    CollidingMediaFiles() {
        for (int i = 0; i < 2; ++i) {
            const std::filesystem::path folder = std::filesystem::path(colliding_folders[i]) / place_.path().filename();
            std::filesystem::create_directories(folder);
            paths_[i] = folder / "clip.mp4";
            std::ofstream(paths_[i]) << "media";
        }
    }
    ~CollidingMediaFiles() {
        for (const auto& path : paths_) {
            std::error_code ignored;
            std::filesystem::remove_all(path.parent_path(), ignored);
            std::filesystem::remove(path.parent_path().parent_path(), ignored);  // only when no other run uses it
        }
    }
    CollidingMediaFiles(const CollidingMediaFiles&) = delete;
    CollidingMediaFiles& operator=(const CollidingMediaFiles&) = delete;

    const std::filesystem::path& first() const { return paths_[0]; }
    const std::filesystem::path& second() const { return paths_[1]; }
    std::string first_id() const { return "library:" + paths_[0].string(); }
    std::string second_id() const { return "library:" + paths_[1].string(); }

private:
    base::testing::TempDir place_;  // a unique name shared below both folders, so parallel runs never meet
    std::filesystem::path paths_[2];
};
