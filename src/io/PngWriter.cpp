#include "io/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace limn::io {
namespace {

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::ostream*>(png_get_io_ptr(png));
    out->write(reinterpret_cast<const char*>(data), std::streamsize(length));
    // png_error does not return, so encoding stops at the first failed write.
    if (!*out) png_error(png, "write failed");
}

// libpng's default flush treats the io pointer as a FILE*, which this stream is not, so a flush
// function has to be supplied.
void flushData(png_structp png) { static_cast<std::ostream*>(png_get_io_ptr(png))->flush(); }

// libpng requires that an error handler never returns. The value 1 makes setjmp in encode report
// the failure.
void onError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
// Replaces libpng's default handler, which prints warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

// Everything that must survive the longjmp lives outside the function that calls setjmp.
bool encode(png_structp png, png_infop info, std::ostream& out, const RGBQUAD* pixels, int width,
            int height, std::vector<png_byte>& row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, writeData, flushData);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The pictures written are renderings of traces, mostly flat colour, and rows are left
    // unfiltered: libpng's choice per row tries every filter on every row. On a 13.5-megapixel
    // trace the region and outline pictures came out 22 and 31 % smaller and 17 and 28 %
    // faster to write; the curve drawing 29 % larger but 2.6 times faster (2.35 -> 0.89 s).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const RGBQUAD* src = pixels + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            row[3 * size_t(x)] = src[x].rgbRed;
            row[3 * size_t(x) + 1] = src[x].rgbGreen;
            row[3 * size_t(x) + 2] = src[x].rgbBlue;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writePng(std::ostream& out, const RGBQUAD* pixels, int width, int height) {
    if (!pixels || width < 1 || height < 1) return false;
    // The buffer is allocated before any libpng structure exists, so the early return has nothing
    // to free.
    std::vector<png_byte> row;
    try {
        row.resize(size_t(width) * 3);
    } catch (...) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const bool ok = encode(png, info, out, pixels, width, height, row);
    png_destroy_write_struct(&png, &info);
    // The stream is tested again because flushData does not check for errors.
    return ok && bool(out);
}

WriteResult writePngFile(const std::string& path, const RGBQUAD* pixels, int width, int height) {
    return writeFileAtomically(path, [&](std::ostream& out) {
        return writePng(out, pixels, width, height);
    });
}

WriteResult writePngFile(const std::string& path, const limn::PreviewImage& image) {
    std::vector<RGBQUAD> px;
    try {
        px.resize(image.rgba.size() / 4);
    } catch (const std::bad_alloc&) {
        return WriteResult{false, "out of memory"};
    }
    // RGBQUAD lists blue first, so RGBA bytes 10, 20, 30, 255 become blue 30, green 20, red 10.
    // writePng goes by width and height, so the buffer must hold four bytes for each of those
    // pixels.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = RGBQUAD{image.rgba[4 * i + 2], image.rgba[4 * i + 1], image.rgba[4 * i], 0};
    return writePngFile(path, px.data(), image.width, image.height);
}

}  // namespace limn::io
