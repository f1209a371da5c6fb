#pragma once
// Small helpers for the trade tests: a private temporary folder and running the Node scripts under tests/node/.

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_home.hpp"

namespace trade_test {

// A fresh temporary folder removed at the end of the test.
using TempDir = base::testing::TempDir;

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
