// Feeds arbitrary text to the usage statistics' readers: as the queue file and as the state file. Every line that
// reads writes back to the same line and stays one line; a queue never yields more lines than it has non-blank ones;
// a state that reads writes back to the same state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop-kit/src/telemetry_format.hpp"
#include "fuzz/fuzz_require.hpp"

namespace telemetry = desktop_kit::telemetry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);

    const telemetry::QueueText queue = telemetry::parse_queue(text);
    require(queue.lines.size() <= queue.non_blank, "only non-blank lines read");
    for (const auto& line : queue.lines) {
        const std::string written = telemetry::line_text(line);
        require(written.find('\n') == std::string::npos, "a written line is one line");
        const auto again = telemetry::parse_line(written);
        require(again && *again == line, "a line reads back as written");
        (void)telemetry::fresh(line, UINT64_MAX);
    }

    if (const auto state = telemetry::parse_state(text)) {
        const auto again = telemetry::parse_state(telemetry::state_text(*state));
        require(again && *again == *state, "a state reads back as written");
    }
    (void)telemetry::days_of(text);
    const std::string version = telemetry::sanitise_version(text);
    require(version == "unknown" || version == text, "a version is kept whole or not at all");
    return 0;
}
