#pragma once
// Small helpers for the trade tests: a private temporary folder and running the Node scripts under tests/node/.

#include <filesystem>
#include <string>
#include <vector>

namespace trade_test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end of the test.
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

struct NodeRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs `node tests/node/solana/<script> args...` with `input` on standard input and waits for it.
NodeRun run_node(const std::string& script, const std::vector<std::string>& args, const std::string& input = "");

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace trade_test
