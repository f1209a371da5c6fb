// Which texts are plain web addresses, and what reaches the window's URL opener.

#include <gtest/gtest.h>

#include "desktop-kit/src/browser.hpp"
#include "desktop-kit/tests/kit_fixture.hpp"

namespace {

namespace browser = desktop_kit::browser;

// The cases cover trimming of ASCII and Unicode white space at both ends, mixed-case http and
// https schemes, other schemes, white space inside the address, quote, bracket and control
// characters, a byte that is not valid UTF-8, empty and blank texts, and a scheme with one slash.
TEST(Browser, PlainWebAddresses) {
    struct Case {
        std::string_view text;
        bool web;
    };
    const Case cases[] = {
        {"https://orvane.example/en/apps/veltrano", true},
        {"  HTTPS://ORVANE.EXAMPLE/X  ", true},
        {"\u00a0http://x.example/\u3000", true},  // Unicode white space at the ends is trimmed
        {"HtTp://x.example", true},
        {"https://x.example/a b", false},
        {"https://x.example/a\u2003b", false},
        {"ftp://x.example/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://x.example/\"", false},
        {"https://x.example/'", false},
        {"https://x.example/`", false},
        {"https://x.example/|", false},
        {"https://x.example/^", false},
        {"https://x.example/<", false},
        {"https://x.example/>", false},
        {"https://x.example/\x01", false},
        {"https://x.example/\xff", false},
        {"", false},
        {"   ", false},
        {"https:/x.example", false},
    };
    // The text is streamed on failure so the report names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(browser::is_web_url(c.text), c.web) << c.text;
}

// open runs inside a task on the harness. Only the first call succeeds, and its recorded address
// has both ends trimmed and the scheme lower-cased, while the host, path and query keep their
// case.
TEST(Browser, OpensTheTrimmedAddressWithALowerCaseScheme) {
    webui::memory::Harness h;
    auto results = std::make_shared<std::vector<bool>>();
    kit_test::run_task(h, [results]() -> webui::Task<> {
        results->push_back(browser::open("  HTTPS://Orvane.example/Path?Q=A  "));
        results->push_back(browser::open("ftp://orvane.example/"));
        results->push_back(browser::open("https://orvane.example/a b"));
        co_return;
    });
    EXPECT_EQ(*results, (std::vector<bool>{true, false, false}));
    // Refused addresses never reach the opener.
    EXPECT_EQ(h.opened_urls(), (std::vector<std::string>{"https://Orvane.example/Path?Q=A"}));
}

}  // namespace
