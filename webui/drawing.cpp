/*
 * Turns the machine's graphics facts into a drawing choice through a fixed order of checks:
 * WebKit's disable switch, its force switch, a render node, then the renderer's name, where the
 * first that decides gives the mode, a log reason and whether WebKit composites. needs_renderer
 * repeats the first three checks, so the renderer is only asked for when choose_drawing would read
 * it.
 */
#include "webui/drawing.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/log.hpp"

namespace webui {

namespace {

// WebKit's own reading of its switches: set means present with any value but "0".
bool switch_set(const std::optional<std::string>& value) { return value && *value != "0"; }

// Bytes pass through unsigned char so values above 127 never reach tolower as negative numbers.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    // Mesa's names; "swrast" also covers "kms_swrast".
    static constexpr std::array<std::string_view, 4> software{"llvmpipe", "softpipe", "swrast", "software rasterizer"};
    const std::string name = ascii_lower(renderer);
    // A substring match on the lowered name, so "llvmpipe (LLVM 15.0.6, 256 bits)" counts as
    // software.
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

bool needs_renderer(const GraphicsFacts& facts) {
    return !switch_set(facts.disable_compositing) && !switch_set(facts.force_compositing) && facts.render_node;
}

DrawingChoice choose_drawing(const GraphicsFacts& facts) {
    // Only the disable switch sets composited false; the force switch leaves it at its default
    // true.
    if (switch_set(facts.disable_compositing))
        return {Compositing::webkit_default,
                "WEBKIT_DISABLE_COMPOSITING_MODE=" + base::log::cap_outside_text(*facts.disable_compositing, 40),
                false};
    if (switch_set(facts.force_compositing))
        return {Compositing::webkit_default,
                "WEBKIT_FORCE_COMPOSITING_MODE=" + base::log::cap_outside_text(*facts.force_compositing, 40)};
    if (!facts.render_node)
        return {Compositing::off, "no GPU render node in /dev/dri, OpenGL would render in software", false};
    if (!facts.renderer) return {Compositing::webkit_default, "GPU render node, renderer not known"};
    // The name is capped at 80 only for the log reason; the full name is what gets matched.
    const std::string renderer = base::log::cap_outside_text(*facts.renderer, 80);
    if (is_software_renderer(*facts.renderer))
        return {Compositing::off, "OpenGL renders in software (" + renderer + ")", false};
    return {Compositing::webkit_default, "GPU renderer " + renderer};
}

std::string describe(const DrawingChoice& choice) {
    const char* mode = choice.compositing == Compositing::off ? "compositing off" : "compositing as WebKit chooses";
    return std::string("page drawing: ") + mode + " (" + choice.reason + ")";
}

}  // namespace webui
