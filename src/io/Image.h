// The decoded image every reader produces, the readers' result and error cases, and the size
// limits that every reader enforces before it allocates pixel storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "limn/platform.h"

namespace limn::io {

// An opaque picture of width x height pixels, rows top-down (row 0 is the top row as seen),
// pixel (x, y) at pixels[y * width + x], each an RGBQUAD (bytes blue, green, red, reserved 0).
// This is the buffer layout the one-call trace functions take.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<RGBQUAD> pixels;
};

// Largest accepted pixel count: 2^28 (a 16384 x 16384 square, 1 GiB of pixels). The tracer
// addresses pixels by 32-bit positions y * width + x and pads its maps by a border, so the
// count stays a factor of 8 below 2^31.
inline constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Largest accepted width or height: 2^20. With kMaxPixels this keeps (width + 2) * (height + 2)
// and every padded row length far inside 32 bits.
inline constexpr int64_t kMaxSide = int64_t(1) << 20;
// Largest file a reader loads into memory: 2 GiB.
inline constexpr int64_t kMaxFileBytes = int64_t(1) << 31;

enum class ReadStatus {
    Ok = 0,
    NotFound,       // no such file
    Unreadable,     // exists but cannot be read: a directory, no permission, an I/O error
    NotAnImage,     // empty, or none of the known signatures (PNG, JPEG, BMP, GIF, TIFF, ...)
    Damaged,        // a known format whose contents are corrupt or cut short
    Unsupported,    // a valid file of a variant not read here (e.g. RLE-compressed BMP)
    TooLarge,       // width, height or pixel count beyond the limits above
    OutOfMemory,    // storage for an image within the limits could not be allocated
};

// Short lower-case name of a status ("not found", "damaged", ...).
const char* statusName(ReadStatus status);

struct ReadOptions {
    // Colour under partly transparent pixels (the reserved byte is ignored). White by default.
    RGBQUAD background{255, 255, 255, 0};
    // Limits; a caller may lower them (never raise them beyond the constants above).
    int64_t maxPixels = kMaxPixels;
    int64_t maxSide = kMaxSide;
    int64_t maxFileBytes = kMaxFileBytes;
    // Accept data that the decoder can only partly make sense of (a JPEG with corrupt
    // entropy-coded data or cut short, which the decoder fills in): the result is Ok and carries
    // the decoder's complaint in |warning|. Off by default: such a file is Damaged.
    bool lenient = false;
};

// A reader's result: the image when status is Ok; otherwise an empty image and a one-line
// message naming the cause (without the file name, which the caller adds), e.g.
// "damaged PNG: IDAT: incorrect data check".
struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    std::string message;
    std::string format;  // "png", "jpeg", ... once the signature is recognised
    Image image;
    // With ReadOptions::lenient, what was wrong with an image that was read all the same (one
    // line, without the file name, e.g. "damaged JPEG: Corrupt JPEG data: bad Huffman code");
    // empty otherwise. The caller shows it as a warning.
    std::string warning;
    // False when the reader saw that every pixel is opaque: the background then changed no
    // pixel, and reading the file again over another one would give the same image.
    bool mayBeTranslucent = true;

    bool ok() const { return status == ReadStatus::Ok; }
    static ReadResult failure(ReadStatus status, std::string message, std::string format = {});
};

// Checks a decoded size against the options' limits (and the constants) before any pixel
// storage exists. Ok, or TooLarge / Damaged (a width or height below 1) with a message.
ReadResult checkImageSize(int64_t width, int64_t height, const ReadOptions& options,
                          const char* formatLabel);

// Checks a decoded size against the data that must produce it, before any pixel storage
// exists: a file whose header claims more pixels than |dataBytes| can encode even at the
// format's best ratio (|maxPixelsPerByte|) ends long before its pixels, or is a decompression
// bomb. Ok, or Damaged with a message naming both figures.
ReadResult checkDataCoversPixels(int64_t width, int64_t height, uint64_t dataBytes,
                                 double maxPixelsPerByte, const char* formatLabel);

// Allocates image.pixels for width x height (already checked by checkImageSize); false when
// memory runs out. Never throws.
bool allocatePixels(Image& image, int width, int height);

// |result| with |image| (what the reader decoded into) as its image when it succeeded: the
// whole-image entry of a reader that can also decode into a caller's image.
inline ReadResult withImage(ReadResult result, Image& image) {
    if (result.ok()) result.image = std::move(image);
    return result;
}

// The colour that a pixel of colour (r, g, b) and opacity alpha (0 transparent .. 255 opaque)
// shows over the background: each channel (c * alpha + bg * (255 - alpha)) / 255, rounded.
inline RGBQUAD composite(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha, RGBQUAD bg) {
    auto mix = [alpha](unsigned c, unsigned under) -> BYTE {
        return BYTE((c * alpha + under * (255u - alpha) + 127u) / 255u);
    };
    return RGBQUAD{mix(b, bg.rgbBlue), mix(g, bg.rgbGreen), mix(r, bg.rgbRed), 0};
}

// An owned platform bitmap, released with limn_delete_dib.
struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { limn_delete_dib(bitmap); }
};
using BitmapPtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// A 32-bit platform bitmap holding a copy of |image|, for the trace functions that take an
// HBITMAP. Rows are stored top-down unless |bottomUp| (the platform's native order, in which
// storage row 0 is the bottom row). Null for an empty image or when memory runs out.
BitmapPtr createBitmap(const Image& image, bool bottomUp = false);

}  // namespace limn::io
