#pragma once
// How the window's page is drawn, chosen from what the machine says about its OpenGL.
//
// WebKit composites the page with OpenGL by default. Where OpenGL renders in software (a VM, a remote desktop, no
// GPU driver) that compositing draws every frame on the processor and costs several times what plain drawing does,
// so there the page is drawn without it. With a GPU, WebKit's default stays. WebKit's own environment switches
// (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE) are the user's word and always win.
//
//   auto choice = webui::choose_drawing(facts);   // facts gathered by the window host (gtk/host.cpp)
//   if (choice.compositing == webui::Compositing::off) ...   // hardware-acceleration-policy NEVER

#include <optional>
#include <string>
#include <string_view>

namespace webui {

struct GraphicsFacts {
    // WebKit's switches as found in the environment; absent when unset. WebKit reads any value but "0" as set.
    std::optional<std::string> disable_compositing;  // WEBKIT_DISABLE_COMPOSITING_MODE
    std::optional<std::string> force_compositing;    // WEBKIT_FORCE_COMPOSITING_MODE
    // A GPU render node exists (/dev/dri/renderD*).
    bool render_node = false;
    // The OpenGL driver or renderer EGL reports ("iris", "swrast", "llvmpipe (LLVM 15.0.6, 256 bits)"); absent when
    // it was not asked (see needs_renderer) or could not be learned.
    std::optional<std::string> renderer;
};

enum class Compositing {
    webkit_default,  // the policy is left as WebKit sets it
    off,             // hardware-acceleration-policy NEVER
};

struct DrawingChoice {
    Compositing compositing = Compositing::webkit_default;
    // Why, for the start-up log line.
    std::string reason;
    // Whether WebKit will composite the page with OpenGL: false when compositing is off here or by WebKit's own
    // WEBKIT_DISABLE_COMPOSITING_MODE. Without it the web process paints every change on the processor and this
    // process copies it to the window with cairo, so nothing here needs OpenGL.
    bool composited = true;
};

DrawingChoice choose_drawing(const GraphicsFacts& facts);

// Whether the renderer's name is a software rasterizer's (llvmpipe, softpipe, swrast, kms_swrast, Mesa's old
// "Software Rasterizer").
bool is_software_renderer(std::string_view renderer);

// Whether choose_drawing would look at the renderer for these facts: only then is it worth asking EGL.
bool needs_renderer(const GraphicsFacts& facts);

// The start-up log line for a choice.
std::string describe(const DrawingChoice& choice);

}  // namespace webui
