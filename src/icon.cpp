/*
 * Resizes RGBA pixels with a separable Lanczos-3 filter for the window icon. `taps_for` computes,
 * once per axis, which source pixels each output pixel reads and with what normalised weight.
 * `scale_lanczos3` premultiplies the colours, filters each row horizontally into an intermediate
 * buffer of the target width, then filters that buffer vertically, and finally divides the colours
 * by alpha and rounds them to bytes. `window_icon` decodes the PNG and checks it before scaling.
 */
#include "src/icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace veltrano::icon {

namespace {

constexpr double radius = 3.0;

// Evaluates 3·sin(πx)·sin(πx/3)/(πx)² inside the radius, with 1 at the centre, where the formula
// would divide by zero.
double lanczos(double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= radius) return 0.0;
    const double px = std::numbers::pi * x;
    return radius * std::sin(px) * std::sin(px / radius) / (px * px);
}

// For every destination index along one axis: the first source index it reads and the normalised weights.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

// Maps destination pixel centres onto the source. For example, shrinking 256 to 64 gives a scale
// of 4, so the kernel is stretched to a support of 12. Destination 0 has centre 2.0 and reads
// source pixels 0 to 14. When enlarging, the stretch stays 1 and the support stays 3.
std::vector<Taps> taps_for(int source_len, int dest_len) {
    const double scale = static_cast<double>(source_len) / dest_len;
    const double stretch = std::max(scale, 1.0);
    const double support = radius * stretch;
    std::vector<Taps> out(static_cast<std::size_t>(dest_len));
    for (int d = 0; d < dest_len; ++d) {
        const double centre = (d + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(source_len - 1, static_cast<int>(std::ceil(centre + support)));
        Taps& taps = out[static_cast<std::size_t>(d)];
        taps.first = first;
        double sum = 0.0;
        for (int s = first; s <= last; ++s) {
            const double w = lanczos((s + 0.5 - centre) / stretch);
            taps.weights.push_back(w);
            sum += w;
        }
        // Near the borders part of the kernel falls outside the image: the rest is scaled back to a sum of one.
        if (sum != 0.0)
            for (double& w : taps.weights) w /= sum;
    }
    return out;
}

// Lanczos lobes are negative, so filtered values can overshoot 0..255 near sharp edges; they are
// clamped before rounding.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

webui::gtk::Icon scale_lanczos3(const webui::gtk::Icon& source, int width, int height) {
    webui::gtk::Icon out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // With an empty source or target, the zero-filled buffer is returned as is: fully transparent
    // black.
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return out;

    const auto at = [](int w, int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
    // Premultiplied source.
    std::vector<double> pre(static_cast<std::size_t>(source.width) * source.height * 4);
    for (std::size_t i = 0; i < pre.size(); i += 4) {
        const double alpha = source.rgba[i + 3] / 255.0;
        for (int c = 0; c < 3; ++c) pre[i + c] = source.rgba[i + c] * alpha;
        pre[i + 3] = source.rgba[i + 3];
    }

    const auto across = taps_for(source.width, width);
    const auto down = taps_for(source.height, height);
    // Intermediate result of the horizontal pass: target width by source height, in premultiplied
    // doubles.
    std::vector<double> rows(static_cast<std::size_t>(width) * source.height * 4, 0.0);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[static_cast<std::size_t>(x)];
            double* dst = &rows[at(width, x, y)];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* src = &pre[at(source.width, t.first + static_cast<int>(k), y)];
                for (int c = 0; c < 4; ++c) dst[c] += t.weights[k] * src[c];
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            double px[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* src = &rows[at(width, x, t.first + static_cast<int>(k))];
                for (int c = 0; c < 4; ++c) px[c] += t.weights[k] * src[c];
            }
            std::uint8_t* dst = &out.rgba[at(width, x, y)];
            // Colours are divided by the clamped alpha; for example, alpha 128 with premultiplied
            // red 64 gives 64·255/128 = 127.5, which rounds to 128. Zero alpha gives black.
            const double alpha = std::clamp(px[3], 0.0, 255.0);
            dst[3] = to_byte(alpha);
            for (int c = 0; c < 3; ++c) dst[c] = alpha > 0.0 ? to_byte(px[c] * 255.0 / alpha) : 0;
        }
    }
    return out;
}

std::optional<webui::gtk::Icon> window_icon(std::span<const std::uint8_t> png_bytes) {
    auto decoded = webui::gtk::decode_image(png_bytes);
    // The buffer length must equal width × height × 4, because the scaler indexes pixels by those
    // dimensions without checks.
    if (!decoded || decoded->width <= 0 || decoded->height <= 0 ||
        decoded->rgba.size() != static_cast<std::size_t>(decoded->width) * decoded->height * 4)
        return std::nullopt;
    return scale_lanczos3(*decoded, size, size);
}

}  // namespace veltrano::icon
