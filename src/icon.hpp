#pragma once
// The window's icon: our PNG, built into the program, scaled to 64 by 64 with a Lanczos filter (a = 3), which
// GdkPixbuf does not offer.

#include <cstdint>
#include <optional>
#include <span>

#include "webui/gtk/host.hpp"

namespace veltrano::icon {

inline constexpr int size = 64;

// The PNG file as built into the program.
std::span<const std::uint8_t> png();

// Resamples RGBA pixels to `width` by `height` (aspect ratio not kept) with the Lanczos kernel of radius 3, stretched
// when shrinking so that every source pixel counts. Colours are filtered premultiplied by alpha, so transparent
// pixels lend no colour to the edges.
webui::gtk::Icon scale_lanczos3(const webui::gtk::Icon& source, int width, int height);

// Decodes `png_bytes` and scales it to 64 by 64; none when the bytes are not a readable image.
std::optional<webui::gtk::Icon> window_icon(std::span<const std::uint8_t> png_bytes);

}  // namespace veltrano::icon
