/*
 * Decodes the first image of a TIFF held in memory into top-down, opaque pixels, through a libtiff
 * that is loaded at run time. libtiff sees the bytes through a set of callbacks that share one
 * source record, which holds the read position and the first error. The reader checks the header,
 * the library, the size and the data length in that order before it allocates pixels. It then lets
 * libtiff fill the result's own pixel buffer and blends that buffer over the background in place.
 */
#include "io/TiffReader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/SharedLibrary.h"

#ifndef LIMN_TIFF_SONAME
// A build can define this beforehand to load the library under another name.
#define LIMN_TIFF_SONAME "libtiff.so.6"
#endif

namespace limn::io {
namespace {

// The libtiff functions used here, resolved when a TIFF is first read (see SharedLibrary.h).
#define LIMN_TIFF_FUNCTIONS(X)                                                                   \
    X(TIFFClientOpenExt) X(TIFFClose) X(TIFFGetField) X(TIFFGetFieldDefaulted)                   \
    X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) X(TIFFOpenOptionsSetErrorHandlerExtR)         \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc) X(TIFFOpenOptionsSetWarningHandlerExtR)               \
    X(TIFFRGBAImageOK) X(TIFFReadRGBAImageOriented)

// The function list expands to one member per entry, so a libtiff function must be in the list
// before it can be called through this struct.
struct Tiff {
    SharedLibrary library{"TIFF (libtiff)", {LIMN_TIFF_SONAME}};
    LIMN_TIFF_FUNCTIONS(LIMN_LIBRARY_FUNCTION)
};

// The file in memory and libtiff's first error message (libtiff's handlers are given this).
struct TiffSource {
    // Borrowed from the caller of readTiff, never copied or freed here.
    const uint8_t* data;
    size_t size;
    toff_t pos;
    // Stays empty until the first error; readTiff then uses a general text instead.
    char message[256];
    bool failed;
};

// Reads are cut at the end of the data: with 100 bytes and the position at 90, a request for 20
// returns 10. The position is tested first because the unsigned subtraction would wrap if a seek
// had gone past the end.
tmsize_t onRead(thandle_t h, void* out, tmsize_t n) {
    auto* src = static_cast<TiffSource*>(h);
    if (n <= 0 || src->pos >= src->size) return 0;
    const size_t k = std::min(size_t(n), size_t(src->size - src->pos));
    std::memcpy(out, src->data + src->pos, k);
    src->pos += k;
    return tmsize_t(k);
}

tmsize_t onWrite(thandle_t, void*, tmsize_t) { return -1; }

// The offset is unsigned, so a step backwards arrives as a huge value and the wrapping addition
// still lands on the right position.
toff_t onSeek(thandle_t h, toff_t off, int whence) {
    auto* src = static_cast<TiffSource*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->pos : src->size;
    src->pos = base + off;  // reads past the end read nothing
    return src->pos;
}

int onClose(thandle_t) { return 0; }
toff_t onSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
// Returning 0 declines memory mapping, so libtiff fetches its data through onRead and onSeek.
int onMap(thandle_t, void**, toff_t*) { return 0; }
void onUnmap(thandle_t, void*, toff_t) {}

// Keeps only the first message, cut to fit, but the failed flag stays set for good. The result 1
// marks the error as handled, so libtiff does not pass it on to its global handler.
int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* src = static_cast<TiffSource*>(user);
    if (!src->failed) {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(src->message, sizeof src->message, "%s%s%s", module ? module : "",
                      module ? ": " : "", text);
    }
    src->failed = true;
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Releases on every return path, the TIFF handle before its options. Either pointer may still be
// null when an early return happens.
struct TiffCloser {
    const Tiff& api;
    TIFF* tif = nullptr;
    TIFFOpenOptions* options = nullptr;
    ~TiffCloser() {
        if (tif) api.TIFFClose(tif);
        if (options) api.TIFFOpenOptionsFree(options);
    }
};

}  // namespace

bool isTiff(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    // The byte order decides which of the last two bytes holds the version number, so 'I' 'I' 0 42
    // is refused.
    return (data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43));
}

ReadResult readTiff(const uint8_t* data, size_t size, const ReadOptions& options) {
    if (!isTiff(data, size)) return ReadResult::failure(ReadStatus::NotAnImage, "not a TIFF file");
    const Tiff& api = openedOnce<Tiff>();
    // This must come before the first call through api, whose functions come from that library.
    if (!api.library.loaded())
        return ReadResult::failure(ReadStatus::Unsupported,
                                   "cannot read TIFF: " + api.library.error(), "tiff");
    // Declared before the closer and so destroyed after it: TIFFClose may still call the handlers
    // with this pointer.
    TiffSource src{data, size, 0, {}, false};
    auto damaged = [&src]() {
        return ReadResult::failure(
            ReadStatus::Damaged,
            std::string("damaged TIFF: ") + (src.message[0] ? src.message : "cannot decode the image"),
            "tiff");
    };
    TiffCloser closer{api};
    closer.options = api.TIFFOpenOptionsAlloc();
    if (!closer.options) return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "tiff");
    api.TIFFOpenOptionsSetErrorHandlerExtR(closer.options, onError, &src);
    api.TIFFOpenOptionsSetWarningHandlerExtR(closer.options, onWarning, &src);
    // libtiff's own buffers (a strip, a tile, its tables) stay below 256 MiB each.
    api.TIFFOpenOptionsSetMaxSingleMemAlloc(closer.options, tmsize_t(1) << 28);
    closer.tif = api.TIFFClientOpenExt("tiff", "rm", &src, onRead, onWrite, onSeek, onClose, onSize,
                                   onMap, onUnmap, closer.options);
    if (!closer.tif) return damaged();
    TIFF* tif = closer.tif;

    uint32_t width = 0, height = 0;
    if (!api.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !api.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        return ReadResult::failure(ReadStatus::Damaged, "damaged TIFF: no image size", "tiff");
    // Runs before the allocation and the casts to int below. On success this same object goes on
    // to receive the pixels.
    ReadResult result = checkImageSize(width, height, options, "TIFF");
    result.format = "tiff";
    if (!result.ok()) return result;

    // Uncompressed data must be all there: its size is known before anything is allocated.
    uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    api.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (compression == COMPRESSION_NONE) {
        // The last argument below is pixels per byte: 8-bit RGB has 24 bits, giving 1/3, and
        // bilevel gives 8. The floor of 1 avoids a division by zero when a tag holds 0.
        const double bitsPerPixel = std::max(1.0, double(bits) * samples);
        ReadResult covered = checkDataCoversPixels(width, height, size, 8 / bitsPerPixel, "TIFF");
        if (!covered.ok()) {
            covered.format = "tiff";
            return covered;
        }
    }

    char why[1024] = {};
    if (!api.TIFFRGBAImageOK(tif, why))
        return ReadResult::failure(ReadStatus::Unsupported,
                                   std::string("unsupported TIFF: ") + why, "tiff");
    if (!allocatePixels(result.image, int(width), int(height)))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a TIFF of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels",
                                   "tiff");
    // libtiff writes packed ABGR words (red in the low byte) into the same 4 bytes a pixel.
    static_assert(sizeof(RGBQUAD) == sizeof(uint32_t));
    auto* raster = reinterpret_cast<uint32_t*>(result.image.pixels.data());
    // The final 1 tells libtiff to stop at the first error. The flag is tested as well, so an
    // error that was reported while the call still succeeded also rejects the image.
    if (!api.TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1) ||
        src.failed)
        return damaged();
    // The colours come premultiplied by their alpha (libtiff associates unassociated alpha):
    // over the background each channel is c + background * (255 - alpha) / 255.
    const RGBQUAD bg = options.background;
    // Each word is copied out before its pixel is overwritten, since both occupy the same 4 bytes.
    for (RGBQUAD& p : result.image.pixels) {
        uint32_t v;
        std::memcpy(&v, &p, sizeof v);
        const unsigned r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
        // Adding 127 rounds the division to nearest. With c = 100, a = 128 and a background of
        // 255, the background adds 32512 / 255 = 127, giving 227. Alpha 255 adds nothing. The cap
        // matters when a colour exceeds its alpha: c = 200 there would give 327.
        auto over = [a](unsigned c, unsigned under) {
            return BYTE(std::min(255u, c + (under * (255u - a) + 127u) / 255u));
        };
        p = RGBQUAD{over(b, bg.rgbBlue), over(g, bg.rgbGreen), over(r, bg.rgbRed), 0};
    }
    return result;
}

}  // namespace limn::io
