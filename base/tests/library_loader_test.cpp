// Libraries opened on first use: what a missing library or function gives, and the one warning that says why.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <string>

#include "base/log.hpp"
#include "base/net/library_loader.hpp"
#include "base/process.hpp"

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

// The file the dynamic loader opens for a library name here.
std::string library_file(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return {};
    link_map* map = nullptr;
    const bool found = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr;
    return found ? map->l_name : std::string();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

// The program's stand-ins for a library that cannot be loaded (an empty file mounted over it, in a mount namespace of
// the probe's own): every call fails the way the library itself reports failure, one warning names the feature that
// is unavailable, and the process ends normally.
TEST(LibraryLoader, StandInsOfAMissingLibraryFailAsTheLibraryWouldAndWarnOnce) {
    const auto probe = base::process::run({"unshare", "-m", "--", "true"});
    if (!probe || !probe->succeeded()) GTEST_SKIP() << "no mount namespace can be made here";
    struct Case {
        const char* soname;
        const char* library;  // the probe's argument
        std::string answers;
        std::string warning;
    };
    const Case cases[] = {
        {"libssl.so.3", "openssl",
         R"(method null, context null, digest null, error 0, sha256 "SHA-256 is not available")",
         "TLS is unavailable: cannot load OpenSSL: "},
        {"libcurl.so.4", "libcurl",
         R"(init 2, easy null, setopt 2, multi null, strerror "libcurl could not be loaded")",
         "HTTP is unavailable: cannot load libcurl: "},
    };
    for (const Case& missing : cases) {
        SCOPED_TRACE(missing.soname);
        const std::string file = library_file(missing.soname);
        ASSERT_FALSE(file.empty());
        const auto ran = base::process::run({"unshare", "-m", "--", "sh", "-c",
                                             R"(mount --bind /dev/null "$1" && exec "$2" "$3")", "sh", file,
                                             VELTRANO_STAND_IN_PROBE, missing.library});
        ASSERT_TRUE(ran) << ran.error().to_string();
        EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
        EXPECT_EQ(ran->stdout_text, missing.answers + "\n");
        EXPECT_EQ(count(ran->stderr_text, missing.warning), 1u) << ran->stderr_text;
        EXPECT_EQ(count(ran->stderr_text, "is unavailable"), 1u) << ran->stderr_text;
    }
}

}  // namespace
