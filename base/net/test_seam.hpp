#pragma once
// The transports' test-only seam: tests send a host name to a loopback port and trust an extra CA, so that real TLS
// clients talk to test servers. It is process-wide, set only by test code, and never a user setting: no variable,
// file or argument of the program reaches it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace base::net {

struct LoopbackRoute {
    std::string host;          // the name the client connects to ("api.gateio.ws")
    std::uint16_t port = 443;  // the port it asks for
    std::uint16_t loopback_port = 0;  // where the test server listens on 127.0.0.1
};

struct TestSeam {
    std::vector<LoopbackRoute> routes;
    std::filesystem::path extra_ca;  // PEM file trusted in addition to the system's CAs; empty for none
};

// Installs, replaces or clears the seam. Thread-safe; clients read it when they start a connection.
void install_test_seam(TestSeam seam);
void clear_test_seam();
std::optional<TestSeam> current_test_seam();

}  // namespace base::net
