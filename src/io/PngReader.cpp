#include "io/PngReader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace limn::io {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The file in memory and what libpng reported. Plain data only: libpng's error handler fills
// it from inside libpng before it longjmps.
struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool truncated;
    char message[256];
};

[[noreturn]] void onError(png_structp png, png_const_charp text) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "%s", text ? text : "error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) {
        src->truncated = true;
        png_error(png, "file is cut short");
    }
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

// Releases the read structures on every path out of readPng.
struct PngGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngGuard() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// The two functions below run libpng under setjmp. A libpng error longjmps back into them, so
// they hold no object with a destructor (everything they fill belongs to the caller) and read
// no local after the jump.

// Reads the chunks up to the image data and reports the header's size.
bool readHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

// Asks libpng for 8-bit BGRA rows whatever the stored format (BGR and a zero byte when
// |opaque|: the file has no alpha channel and no transparent colour), decodes every row (all
// seven passes of an interlaced image) into |rows| and reads the rest of the file up to IEND.
// False on a libpng error or when the converted row is not the expected 4 * width bytes.
bool readRows(png_structp png, png_infop info, png_bytep* rows, png_uint_32 width,
              png_uint_32 height, bool opaque, RowFeed* feed, bool* badLayout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);    // palette to RGB, grey below 8 bits to 8, tRNS to an alpha channel
    png_set_scale_16(png);  // 16-bit samples to 8, rounded
    png_set_gray_to_rgb(png);
    // A file without alpha gets the fourth byte the tracer's pixels have (0) straight away;
    // otherwise an alpha byte, which the caller composites.
    png_set_filler(png, opaque ? 0x00 : 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4 || png_get_channels(png, info) != 4 ||
        png_get_bit_depth(png, info) != 8) {
        *badLayout = true;
        return false;
    }
    if (feed) {
        // Row by row (the file is not interlaced), announced in batches of rows.
        constexpr png_uint_32 kBatch = 32;
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, rows[y], nullptr);
            if ((y + 1) % kBatch == 0 || y + 1 == height) feed->rowsDone(int(y + 1));
        }
    } else {
        png_read_image(png, rows);
    }
    // The chunks after the image data up to IEND: a file that stops before it is cut short.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool isPng(const uint8_t* data, size_t size) {
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

namespace {

// readPng into |image| (the caller's), streaming the rows through |feed| when there is one and
// the file is neither interlaced nor has any transparency: those decode whole, unannounced.
ReadResult decodePng(const uint8_t* data, size_t size, const ReadOptions& options, Image& image,
                     RowFeed* feed) {
    if (!isPng(data, size))
        return ReadResult::failure(ReadStatus::NotAnImage, "not a PNG file");

    PngSource src{data, size, 0, false, {}};
    PngGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, onError, onWarning);
    if (!guard.png) return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "png");
    guard.info = png_create_info_struct(guard.png);
    if (!guard.info) return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "png");
    png_set_read_fn(guard.png, &src, onRead);
    // The size limits are checked here, with their own message; libpng's smaller default limit
    // would report an oversized header as an error of its own.
    png_set_user_limits(guard.png, 0x7fffffff, 0x7fffffff);
#ifdef PNG_IGNORE_ADLER32
    // The image data's own checksum is left unchecked: every chunk of it carries a CRC, which
    // is checked and catches damage, and the second sum over the decompressed stream cost a
    // tenth of the decoding.
    png_set_option(guard.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz builds only: mutated files keep their chunks' old checksums, which would stop nearly
    // every one of them at the first chunk. Decode them as if the checksums were right.
    png_set_crc_action(guard.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif

    auto damaged = [&src]() {
        return ReadResult::failure(
            ReadStatus::Damaged,
            std::string("damaged PNG: ") + (src.truncated ? "file is cut short" : src.message),
            "png");
    };

    png_uint_32 width = 0, height = 0;
    if (!readHeader(guard.png, guard.info, &width, &height)) return damaged();

    ReadResult result = checkImageSize(width, height, options, "PNG");
    result.format = "png";
    if (!result.ok()) return result;
    // The filtered rows (a filter byte and the stored row each) come out of deflate, which
    // turns one byte into at most 1032; a header that claims more than the file can hold is
    // refused before the pixels are allocated.
    {
        const double rowBytes = double(png_get_rowbytes(guard.png, guard.info)) + 1;
        const double pixelsPerByte = 1032.0 * double(width) / rowBytes;
        ReadResult covered = checkDataCoversPixels(width, height, size + 1024, pixelsPerByte, "PNG");
        if (!covered.ok()) {
            covered.format = "png";
            return covered;
        }
    }
    if (!allocatePixels(image, int(width), int(height)))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a PNG of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels",
                                   "png");
    std::vector<png_bytep> rows;
    try {
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "png");
    }
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(&image.pixels[size_t(y) * width]);

    const png_byte colourType = png_get_color_type(guard.png, guard.info);
    const bool opaque = (colourType & PNG_COLOR_MASK_ALPHA) == 0 &&
                        png_get_valid(guard.png, guard.info, PNG_INFO_tRNS) == 0;
    if (feed && (!opaque || png_get_interlace_type(guard.png, guard.info) != PNG_INTERLACE_NONE))
        feed = nullptr;
    if (feed) feed->start(image.pixels.data(), int(width), int(height));
    bool badLayout = false;
    if (!readRows(guard.png, guard.info, rows.data(), width, height, opaque, feed, &badLayout)) {
        if (badLayout)
            return ReadResult::failure(ReadStatus::Unsupported,
                                       "unsupported PNG: cannot convert to 8-bit colour", "png");
        return damaged();
    }

    if (opaque) {  // blue, green, red and 0: the pixels as they are traced
        result.mayBeTranslucent = false;
        return result;
    }
    // Rows now hold blue, green, red, alpha: show them over the background.
    bool translucent = false;
    for (RGBQUAD& p : image.pixels) {
        if (p.rgbReserved == 255) {
            p.rgbReserved = 0;
        } else {
            translucent = true;
            p = composite(p.rgbRed, p.rgbGreen, p.rgbBlue, p.rgbReserved, options.background);
        }
    }
    result.mayBeTranslucent = translucent;
    return result;
}

}  // namespace

ReadResult readPng(const uint8_t* data, size_t size, const ReadOptions& options) {
    Image image;
    return withImage(decodePng(data, size, options, image, nullptr), image);
}

ReadResult readPngStreaming(const uint8_t* data, size_t size, const ReadOptions& options,
                            Image& image, RowFeed& feed) {
    return decodePng(data, size, options, image, &feed);
}

}  // namespace limn::io
