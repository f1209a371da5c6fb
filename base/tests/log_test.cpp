/*
 * Tests the logger's filter, output streams, capture scopes and the text cap for outside strings.
 * Each filter case sets or clears VELTRANO_LOG and then calls log::init, so the cases depend on
 * init reading the variable when it runs. Logger state is process-wide, so TearDown and the tests
 * that change it reset to "info" on standard error. Capture scopes record every line whatever the
 * filter, even when nested or written from another thread. cap_outside_text limits text by
 * characters and replaces control and invalid bytes.
 */
#include "base/log.hpp"

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace log = base::log;

// Sets VELTRANO_LOG for one test and puts logging back to the window default afterwards.
class LogFilter : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("VELTRANO_LOG");
        log::init("info", log::Sink::standard_error);
    }
    // A null env clears the variable, so a value from an earlier case cannot override the default.
    static void init_with(const char* env, std::string_view default_filter) {
        if (env) setenv("VELTRANO_LOG", env, 1);
        else unsetenv("VELTRANO_LOG");
        log::init(default_filter, log::Sink::standard_error);
    }
};

struct FilterCase {
    const char* env;  // nullptr: unset
    const char* default_filter;
    const char* target;
    log::Level level;
    // The result log::enabled must give for this target and level.
    bool passes;
};

TEST_F(LogFilter, TargetsMatchTheLongestPrefixOnPathBoundaries) {
    // For "veltrano_core::feeds=error,veltrano_core=trace", the target veltrano_core::feeds::okx
    // matches both prefixes. The longer one wins, giving error, so warn is dropped. "feedsx"
    // matches neither because prefixes end only on "::". In "warn,x=loud,=debug", the bad level
    // and the empty target are skipped, so x falls back to warn and info is dropped.
    const FilterCase cases[] = {
        {nullptr, "info", "veltrano_core::feeds", log::Level::info, true},
        {nullptr, "info", "veltrano_core::feeds", log::Level::debug, false},
        {nullptr, "warn", "veltrano_mcp", log::Level::info, false},
        {nullptr, "warn", "veltrano_mcp", log::Level::warn, true},
        // The variable replaces the default level.
        {"debug", "warn", "anything", log::Level::debug, true},
        {"", "warn", "anything", log::Level::info, false},  // empty variable: the default holds
        // A target's level covers the targets below it, on "::" boundaries only.
        {"info,veltrano_core::feeds=debug", "info", "veltrano_core::feeds", log::Level::debug, true},
        {"info,veltrano_core::feeds=debug", "info", "veltrano_core::feeds::binance", log::Level::debug, true},
        {"info,veltrano_core::feeds=debug", "info", "veltrano_core::feedsx", log::Level::debug, false},
        {"info,veltrano_core::feeds=debug", "info", "veltrano_core::market", log::Level::debug, false},
        {"info,veltrano_core::feeds=debug", "info", "veltrano_core", log::Level::debug, false},
        // The longest matching target wins, whatever the order.
        {"veltrano_core::feeds=error,veltrano_core=trace", "info", "veltrano_core::feeds::okx", log::Level::warn,
         false},
        {"veltrano_core::feeds=error,veltrano_core=trace", "info", "veltrano_core::market", log::Level::trace, true},
        // Only targets: the default level stays.
        {"veltrano_core=off", "info", "veltrano_core::market", log::Level::error, false},
        {"veltrano_core=off", "info", "desktop_kit", log::Level::info, true},
        // A bare target means every level for it; case and spaces are forgiven; bad directives are skipped.
        {"warn, veltrano_core::feeds ", "info", "veltrano_core::feeds", log::Level::trace, true},
        {"WARN,x=Debug", "info", "x::y", log::Level::debug, true},
        {"warn,x=loud,=debug", "info", "x", log::Level::info, false},
    };
    // Every case calls init again, so no directive from the previous case carries over.
    for (const auto& c : cases) {
        init_with(c.env, c.default_filter);
        EXPECT_EQ(log::enabled(c.target, c.level), c.passes)
            << "VELTRANO_LOG=" << (c.env ? c.env : "(unset)") << " default=" << c.default_filter
            << " target=" << c.target << " level=" << static_cast<int>(c.level);
    }
}

TEST_F(LogFilter, LinesGoOnlyToTheChosenStream) {
    init_with(nullptr, "info");
    // A second init replaces the first one's filter, so warn now applies.
    log::init("warn", log::Sink::standard_error);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log::warn("veltrano_mcp::server", "tool {} failed", "get_prices");
    log::info("veltrano_mcp::server", "below the filter");
    log::flush();
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    // The layout is the level word, two spaces after these four-letter names, then the target, a
    // colon and the formatted message.
    EXPECT_NE(err.find("WARN  veltrano_mcp::server: tool get_prices failed\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("below the filter"), std::string::npos);
    // Time first: "YYYY-MM-DD HH:MM:SS.mmm ".
    ASSERT_GE(err.size(), 24u);
    EXPECT_EQ(err[4], '-');
    EXPECT_EQ(err[10], ' ');
    EXPECT_EQ(err[19], '.');

    // The same init call also switches the sink, after which standard error must stay silent.
    log::init("info", log::Sink::standard_output);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    log::info("veltrano::app", "started");
    log::flush();
    const auto out2 = ::testing::internal::GetCapturedStdout();
    const auto err2 = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out2.find("INFO  veltrano::app: started\n"), std::string::npos) << out2;
    EXPECT_EQ(err2, "");
}

TEST(LogCapture, RecordsEveryLineWhateverTheFilterAndNests) {
    // With the filter "off", only the captures can see these lines.
    log::init("off", log::Sink::standard_error);
    {
        log::Capture outer;
        log::debug("a::b", "first {}", 1);
        {
            // The inner capture sees only lines logged while it exists, yet the outer capture
            // records them as well, which is why it ends with three lines.
            log::Capture inner;
            log::error("c", "second");
            EXPECT_TRUE(inner.contains(log::Level::error, "c", "second"));
            EXPECT_FALSE(inner.contains(log::Level::debug, "a::b", "first"));
        }
        // A line logged from another thread still reaches the capture, so capturing is not tied to
        // the thread that made it.
        std::thread other([] { log::trace("t", "from a thread"); });
        other.join();
        const auto lines = outer.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].text, "first 1");
        EXPECT_EQ(lines[0].target, "a::b");
        EXPECT_EQ(lines[0].level, log::Level::debug);
        // contains matches the text by substring ("a thread" inside "from a thread") and the level
        // exactly, so the same line asked for as warn is not found.
        EXPECT_TRUE(outer.contains(log::Level::trace, "t", "a thread"));
        EXPECT_FALSE(outer.contains(log::Level::warn, "t", "a thread"));
    }
    // Once both captures are gone, the "off" filter applies again.
    EXPECT_FALSE(log::enabled("a::b", log::Level::error));
    log::init("info", log::Sink::standard_error);
}

// The max limit counts code points, not bytes: a four-byte emoji counts as one. Longer text is cut
// and gets U+2026, so "x" with max 0 becomes just the ellipsis. Control characters, including DEL
// and C1, become spaces. Each invalid UTF-8 byte becomes U+FFFD, so an encoded surrogate yields
// three and an overlong sequence two.
TEST(CapOutsideText, CutsByCharactersAndBlanksControls) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {"short", 300, "short"},
        {"abcdef", 3, "abc\u2026"},
        {"abc", 3, "abc"},
        {"", 0, ""},
        {"x", 0, "\u2026"},
        {"line\nbreak\ttab\r\x7f", 300, "line break tab  "},
        {"\xc2\x85next-line", 300, " next-line"},            // C1 control U+0085
        {"h\xc3\xa9llo w\xc3\xb6rld", 4, "h\xc3\xa9ll\u2026"},  // é counts as one character
        {"\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80", 1, "\xf0\x9f\x9a\x80\u2026"},
        {"\xe2\x82", 300, "\uFFFD\uFFFD"},  // cut sequence
        {"a\xff" "b", 300, "a\uFFFD" "b"},
        {"\xc0\xaf", 300, "\uFFFD\uFFFD"},  // overlong "/"
        {"\xed\xa0\x80", 300, "\uFFFD\uFFFD\uFFFD"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::cap_outside_text(c.in, c.max), c.out) << "input " << ::testing::PrintToString(c.in);
    }
}

}  // namespace
