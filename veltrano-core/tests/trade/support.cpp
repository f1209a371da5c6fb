/*
 * Helpers that write and read whole files in binary and run a Node script as a child process.
 * run_node writes the input to a file in a private temporary folder and starts node with standard
 * input, output and error bound to files there. It then waits for node to end and reads both
 * outputs back before the folder is removed.
 */
#include "support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

// Declared so posix_spawnp can pass this process's environment on to node.
extern char** environ;

namespace trade_test {
namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Throws when the stream fails, so a test never goes on with a half-written file.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Output goes to files that are read only after the child exits, so the child never blocks on a
// full pipe.
NodeRun run_node(const std::string& script, const std::vector<std::string>& args, const std::string& input) {
    TempDir io;
    write_text(io / "in", input);
    const std::string script_path = std::string(VELTRANO_SOURCE_DIR) + "/tests/node/solana/" + script;
    std::vector<std::string> argv_text{"node", script_path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = (io / "in").string(), out = (io / "out").string(), err = (io / "err").string();
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp looks node up on PATH.
    const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    NodeRun run;
    // If node cannot start, exit_code stays -1 and err says so.
    if (rc != 0) {
        run.err = "cannot start node";
        return run;
    }
    int status = 0;
    // Retries a wait that a signal interrupted; a child ended by a signal gives exit_code -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_text(out);
    run.err = read_text(err);
    return run;
}

}  // namespace trade_test
