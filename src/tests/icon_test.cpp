// The window icon: the Lanczos resampling and the built-in image, and damaged bytes giving no icon.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "src/icon.hpp"

namespace icon = veltrano::icon;

namespace {

webui::gtk::Icon image(int w, int h, auto pixel) {
    webui::gtk::Icon out{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 4> p = pixel(x, y);
            out.rgba.insert(out.rgba.end(), p.begin(), p.end());
        }
    return out;
}

TEST(IconScaling, AnEvenColourStaysEvenAtAnySize) {
    const auto flat = image(300, 120, [](int, int) { return std::array<std::uint8_t, 4>{200, 40, 90, 255}; });
    const auto out = icon::scale_lanczos3(flat, 64, 64);
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 64);
    ASSERT_EQ(out.rgba.size(), 64u * 64 * 4);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        ASSERT_EQ(out.rgba[i], 200);
        ASSERT_EQ(out.rgba[i + 1], 40);
        ASSERT_EQ(out.rgba[i + 2], 90);
        ASSERT_EQ(out.rgba[i + 3], 255);
    }
}

TEST(IconScaling, SameSizeKeepsEveryPixel) {
    // At scale one the kernel is zero at every other whole pixel, so nothing moves.
    const auto noise = image(17, 9, [](int x, int y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 13 + y * 7), static_cast<std::uint8_t>(x * y),
                                           static_cast<std::uint8_t>(255 - x * 3), 255};
    });
    EXPECT_EQ(icon::scale_lanczos3(noise, 17, 9).rgba, noise.rgba);
}

TEST(IconScaling, TransparentPixelsLendNoColourAndAnEdgeRingsLikeLanczos) {
    // Left half transparent with a stray red colour, right half opaque blue.
    const auto half = image(128, 8, [](int x, int) {
        return x < 64 ? std::array<std::uint8_t, 4>{255, 0, 0, 0} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
    });
    const auto out = icon::scale_lanczos3(half, 64, 4);
    for (int x = 0; x < 64; ++x) {
        const std::uint8_t* p = &out.rgba[static_cast<std::size_t>(x) * 4];
        EXPECT_EQ(p[0], 0) << "no red from the transparent half, column " << x;
        if (p[3] > 0) {
            EXPECT_EQ(p[2], 255) << x;
        }
    }
    EXPECT_EQ(out.rgba[3], 0) << "far left stays transparent";
    EXPECT_EQ(out.rgba[63 * 4 + 3], 255) << "far right stays opaque";
    // The edge stays where it was, between columns 31 and 32, with the kernel's lobes beside it.
    EXPECT_GT(out.rgba[32 * 4 + 3], 127);
    EXPECT_LT(out.rgba[31 * 4 + 3], 128);
}

TEST(WindowIcon, TheBuiltInImageBecomesA64PixelSquare) {
    const auto made = icon::window_icon(icon::png());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->width, 64);
    EXPECT_EQ(made->height, 64);
    ASSERT_EQ(made->rgba.size(), 64u * 64 * 4);
    EXPECT_EQ(made->rgba[3], 0) << "the rounded corner is transparent";
    EXPECT_EQ(made->rgba[(32 * 64 + 8) * 4 + 3], 255) << "inside the square it is opaque";
}

TEST(WindowIcon, DamagedBytesGiveNoIcon) {
    const auto png = icon::png();
    // Cut after the header chunk: no picture data at all.
    std::vector<std::uint8_t> cut(png.begin(), png.begin() + 40);
    std::vector<std::uint8_t> garbage(png.begin(), png.end());
    for (std::size_t i = 16; i < garbage.size(); i += 7) garbage[i] ^= 0x5a;
    for (const auto& bytes : {cut, garbage, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}})
        EXPECT_FALSE(icon::window_icon(bytes)) << bytes.size() << " bytes";
}

}  // namespace
