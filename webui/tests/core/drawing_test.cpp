// How the page is drawn for each kind of machine: software OpenGL turns compositing off, a GPU keeps WebKit's
// default, WebKit's own switches always win.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webui/drawing.hpp"

namespace webui {
namespace {

struct Case {
    const char* name;
    GraphicsFacts facts;
    Compositing expected;
    bool composited;             // whether WebKit will composite with OpenGL at all
    bool asks_renderer;          // needs_renderer
    const char* reason_mentions;  // a piece of the logged reason
};

const Case cases[] = {
    // Xvfb, a VM without a virtual GPU, a container: nothing under /dev/dri.
    {"no render node", {.render_node = false}, Compositing::off, false, false, "no GPU render node"},
    {"no render node, renderer never asked",
     {.render_node = false, .renderer = "iris"}, Compositing::off, false, false, "no GPU render node"},
    // A render node whose driver falls back to Mesa's software rasterizer (virtio without 3D, vmwgfx, vgem).
    {"llvmpipe", {.render_node = true, .renderer = "llvmpipe (LLVM 15.0.6, 256 bits)"}, Compositing::off, false, true,
     "llvmpipe (LLVM 15.0.6, 256 bits)"},
    {"softpipe", {.render_node = true, .renderer = "softpipe"}, Compositing::off, false, true, "software"},
    {"swrast driver", {.render_node = true, .renderer = "swrast"}, Compositing::off, false, true, "swrast"},
    {"kms_swrast driver", {.render_node = true, .renderer = "kms_swrast"}, Compositing::off, false, true, "kms_swrast"},
    {"old Mesa name", {.render_node = true, .renderer = "Software Rasterizer"}, Compositing::off, false, true,
     "software"},
    // Real GPUs.
    {"iris", {.render_node = true, .renderer = "iris"}, Compositing::webkit_default, true, true, "GPU renderer iris"},
    {"radeonsi", {.render_node = true, .renderer = "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"},
     Compositing::webkit_default, true, true, "AMD Radeon"},
    {"virgl", {.render_node = true, .renderer = "virgl"}, Compositing::webkit_default, true, true, "virgl"},
    // The probe failed or ran out of time: a render node is most likely a GPU, and WebKit checks again itself.
    {"renderer unknown", {.render_node = true}, Compositing::webkit_default, true, true, "renderer not known"},
    // WebKit's switches win over everything, and the probe is not needed.
    {"disable switch on software GL", {.disable_compositing = "1", .render_node = false},
     Compositing::webkit_default, false, false, "WEBKIT_DISABLE_COMPOSITING_MODE=1"},
    {"force switch on software GL", {.force_compositing = "1", .render_node = false}, Compositing::webkit_default, true,
     false, "WEBKIT_FORCE_COMPOSITING_MODE=1"},
    {"force switch with llvmpipe", {.force_compositing = "yes", .render_node = true, .renderer = "llvmpipe"},
     Compositing::webkit_default, true, false, "WEBKIT_FORCE_COMPOSITING_MODE=yes"},
    {"disable switch with a GPU", {.disable_compositing = "1", .render_node = true, .renderer = "iris"},
     Compositing::webkit_default, false, false, "WEBKIT_DISABLE_COMPOSITING_MODE"},
    {"empty switch counts as set", {.disable_compositing = "", .render_node = false}, Compositing::webkit_default,
     false, false, "WEBKIT_DISABLE_COMPOSITING_MODE="},
    // "0" is WebKit's "not set": the machine decides again.
    {"disable switch 0 on software GL", {.disable_compositing = "0", .render_node = false}, Compositing::off, false,
     false, "no GPU render node"},
    {"force switch 0 with llvmpipe", {.force_compositing = "0", .render_node = true, .renderer = "llvmpipe"},
     Compositing::off, false, true, "llvmpipe"},
    {"force switch 0 with a GPU", {.force_compositing = "0", .render_node = true, .renderer = "iris"},
     Compositing::webkit_default, true, true, "iris"},
};

TEST(Drawing, ChoiceForEachMachine) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DrawingChoice choice = choose_drawing(c.facts);
        EXPECT_EQ(choice.compositing, c.expected);
        EXPECT_EQ(choice.composited, c.composited);
        EXPECT_EQ(needs_renderer(c.facts), c.asks_renderer);
        EXPECT_NE(choice.reason.find(c.reason_mentions), std::string::npos) << choice.reason;
    }
}

TEST(Drawing, LogLineNamesTheModeOnOneLine) {
    const std::string off = describe(choose_drawing({.render_node = false}));
    EXPECT_EQ(off, "page drawing: compositing off (no GPU render node in /dev/dri, OpenGL would render in software)");
    const std::string gpu = describe(choose_drawing({.render_node = true, .renderer = "iris"}));
    EXPECT_EQ(gpu, "page drawing: compositing as WebKit chooses (GPU renderer iris)");
    // Whatever EGL or the environment answers stays on the line.
    const std::string odd = describe(choose_drawing({.render_node = true, .renderer = "llvmpipe\nforged line"}));
    EXPECT_EQ(odd.find('\n'), std::string::npos) << odd;
}

}  // namespace
}  // namespace webui
