// Libraries opened on first use: what a missing library or function gives, and the one warning that says why.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/log.hpp"
#include "base/net/library_loader.hpp"

namespace {

TEST(LibraryLoader, AMissingLibraryIsNullAndSaysWhichFeatureIsUnavailable) {
    base::log::init("info", base::log::Sink::standard_error);
    const base::net::LoadedLater missing{"libveltrano-no-such-library.so.9", "NoSuchLib", "Teleporting"};
    testing::internal::CaptureStderr();
    void* handle = base::net::open_library(missing);
    base::log::flush();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(said.find("Teleporting is unavailable: cannot load NoSuchLib: libveltrano-no-such-library.so.9"),
              std::string::npos)
        << said;
}

TEST(LibraryLoader, ResolvesWhatTheLibraryHasAndNothingElse) {
    void* libc = base::net::open_library({"libc.so.6", "the C library", "Everything"});
    ASSERT_NE(libc, nullptr);
    decltype(&std::strlen) length = nullptr;
    ASSERT_TRUE(base::net::resolve(libc, "strlen", length));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_FALSE(base::net::resolve(libc, "veltrano_no_such_function", length));
    EXPECT_EQ(length, nullptr);
}

}  // namespace
