#pragma once
// A certificate authority made at test time, and server certificates it signs for any host names (and 127.0.0.1).
// A second, untrusted CA lets tests check that clients refuse servers they should not trust.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace base::testing {

struct ServerCertificate {
    std::string cert_pem;  // leaf certificate
    std::string key_pem;   // its private key
};

class TestCa {
public:
    // The process-wide trusted test CA (made once), its PEM also written to a file for clients.
    static const TestCa& trusted();
    // Another CA that no client trusts.
    static const TestCa& untrusted();

    const std::string& ca_pem() const;
    const std::filesystem::path& ca_file() const;
    ServerCertificate issue(const std::vector<std::string>& host_names) const;

    struct Impl;
    explicit TestCa(std::unique_ptr<Impl> impl);
    ~TestCa();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace base::testing
