// Feeds arbitrary text to the update feed's reader as the feed and as the running version. An offer is only ever for
// a higher version than the running one; its shown texts are capped outside text; a chosen download carries the
// updater's mark; no download means the app's page and no digest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop-kit/src/update_feed.hpp"
#include "fuzz/fuzz_require.hpp"

namespace update_check = desktop_kit::update_check;

namespace {

void check_offer(std::string_view feed, std::string_view running, const char* os, const char* arch) {
    constexpr std::string_view page = "https://orvane.example/en/apps/veltrano";
    const auto offer = update_check::newer_than(feed, running, os, arch, page);
    if (!offer) return;
    require(update_check::is_newer(offer->version, running), "an offer is newer than the running version");
    require(capped_outside_text(offer->version) && capped_outside_text(offer->tag),
            "an offer's shown texts are capped");
    if (offer->url == page) {
        require(offer->sha256.empty(), "the page comes without a digest");
    } else {
        require(offer->url.ends_with("?src=updater"), "a download carries the updater's mark");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const auto version = update_check::parse_version(text);
    require(!version || !update_check::is_newer(text, text), "no version is newer than itself");

    if (const auto feed = update_check::parse_feed(text)) {
        for (const auto& [os, artifacts] : feed->platforms) {
            require(os == "macos" || os == "windows" || os == "linux", "only the three platforms are read");
            (void)artifacts;
        }
    }
    for (const char* os : {"macos", "linux", "windows", "plan9"}) {
        for (const char* arch : {"x86_64", "aarch64", "riscv64"}) check_offer(text, "0.1.48", os, arch);
    }
    // The text as the running version, against a feed that names a high version.
    check_offer(R"({"version":"4294967295.0.0","platforms":{"linux":{"deb":{"url":"https://x/a.deb"}}}})", text,
                "linux", "x86_64");
    return 0;
}
