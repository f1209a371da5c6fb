// PNG decoding for window icons, with libpng's sequential reader.
//
// Not GdkPixbuf's loader: its PNG module reports success as soon as the header has made a picture, whether or not
// the image data that follows is all there (the end of the data is never checked, and libpng's "not enough image
// data" only reaches it as a warning it drops). A file cut short would come out as a partly drawn picture. The
// sequential reader fails on every one of those: rows missing, a chunk cut off, a critical chunk's CRC wrong, and,
// through png_read_end, a file that stops before IEND.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "webui/gtk/host.hpp"

namespace webui::gtk {

namespace {

// Larger sides are refused before anything is allocated for them; a window icon is a few hundred pixels.
constexpr png_uint_32 max_side = 16384;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

struct Failure {
    char message[200];
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (length > in->size - in->at) png_error(png, "the data ends early");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Everything between setjmp and a libpng error lives in libpng or in memory the caller owns, so the longjmp skips
// no destructor. `pixels` is sized by `size_for` once the header is known, before any row is read.
template <class SizeFor>
bool decode(Input& input, Failure& failure, int& width, int& height, SizeFor&& size_for) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, &on_error, &on_warning);
    if (!png) {
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Set after setjmp and read after a longjmp: volatile, so its value survives.
    png_bytepp volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_free(png, rows);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &input, &read_bytes);
    png_set_user_limits(png, max_side, max_side);
    png_read_info(png, info);
    // Whatever the file holds (palette, grey, 16 bits, a transparent colour) comes out as 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected pixel layout");
    std::uint8_t* pixels = size_for(static_cast<std::size_t>(width) * height * 4);
    rows = static_cast<png_bytepp>(png_malloc(png, sizeof(png_bytep) * static_cast<std::size_t>(height)));
    for (int y = 0; y < height; ++y) rows[y] = pixels + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

base::Result<Icon> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return base::fail("decoding image: not a PNG image");
    Input input{bytes.data(), bytes.size(), 0};
    Failure failure{};
    Icon icon;
    const bool ok = decode(input, failure, icon.width, icon.height, [&](std::size_t size) {
        icon.rgba.resize(size);
        return icon.rgba.data();
    });
    if (!ok) return base::fail(std::string("decoding image: ") + failure.message);
    return icon;
}

}  // namespace webui::gtk
