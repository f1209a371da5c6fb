/*
 * Tests tls_client_context: one TLS client context per process for each extra-CA path, shared by
 * every caller and thread. ready_tls_client_context returns the context already made. A failed
 * load is not kept, so a later call tries again.
 */
#include "base/net/trust_store.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/test_ca.hpp"

namespace {

using base::net::TlsContext;

TEST(TrustStore, OneContextPerProcessSharedByEveryCaller) {
    // Threads asking at the same time, the first time, all get the one context.
    std::vector<TlsContext> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&got, i] {
            auto context = base::net::tls_client_context();
            if (context) got[i] = *context;
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(got[0]);
    for (const auto& context : got) EXPECT_EQ(context, got[0]);
    EXPECT_EQ(base::net::ready_tls_client_context(), got[0]);

    // Trusting the test CA too is another context, made once as well.
    const auto ca = base::testing::TestCa::trusted().ca_file();
    auto with_ca = base::net::tls_client_context(ca);
    ASSERT_TRUE(with_ca) << with_ca.error().to_string();
    // Adding an extra CA gives a different context from the plain one, and asking again returns
    // that same one.
    EXPECT_NE(*with_ca, got[0]);
    EXPECT_EQ(*base::net::tls_client_context(ca), *with_ca);
    EXPECT_EQ(base::net::ready_tls_client_context(ca), *with_ca);
}

TEST(TrustStore, AMissingExtraCaFailsAndIsTriedAgainLater) {
    // The process id in the folder name keeps concurrent test runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("veltrano-trust-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto ca = dir / "ca.pem";
    // Removed first, so the file is absent even if an earlier run left it behind.
    std::filesystem::remove(ca);

    auto missing = base::net::tls_client_context(ca);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("loading the extra CA"), std::string::npos) << missing.error().to_string();
    // Nothing is ready after the failure, because a failed load is not stored as a context.
    EXPECT_FALSE(base::net::ready_tls_client_context(ca));

    // Once the file exists, the same path succeeds, which shows the earlier failure was not
    // cached.
    std::filesystem::copy_file(base::testing::TestCa::trusted().ca_file(), ca);
    auto loaded = base::net::tls_client_context(ca);
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    std::filesystem::remove_all(dir);
}

}  // namespace
