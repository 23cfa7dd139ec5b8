/*
 * Supplies the pieces that image readers share around their decoding: failure results, two checks
 * made before pixel storage exists, the allocation itself, and a copy into a platform bitmap. The
 * JPEG decoder shows the order: it passes the header's size to checkImageSize, then to
 * checkDataCoversPixels, and calls allocatePixels last, so a false header costs no large
 * allocation. Both checks report through a ReadResult whose default state means success.
 */
#include "io/Image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "records/HugePages.h"

namespace limn::io {

const char* statusName(ReadStatus status) {
    switch (status) {
        case ReadStatus::Ok: return "ok";
        case ReadStatus::NotFound: return "not found";
        case ReadStatus::Unreadable: return "unreadable";
        case ReadStatus::NotAnImage: return "not an image";
        case ReadStatus::Damaged: return "damaged";
        case ReadStatus::Unsupported: return "unsupported";
        case ReadStatus::TooLarge: return "too large";
        case ReadStatus::OutOfMemory: return "out of memory";
    }
    // Reached only by a value outside the enumeration; the switch has no default case.
    return "unknown";
}

// The image stays empty and mayBeTranslucent keeps its default of true.
ReadResult ReadResult::failure(ReadStatus status, std::string message, std::string format) {
    ReadResult r;
    r.status = status;
    r.message = std::move(message);
    r.format = std::move(format);
    return r;
}

ReadResult checkImageSize(int64_t width, int64_t height, const ReadOptions& options,
                          const char* formatLabel) {
    const std::string label = formatLabel;
    if (width < 0 || height < 0)
        return ReadResult::failure(ReadStatus::Damaged,
                                   "damaged " + label + ": negative " +
                                       (width < 0 ? "width" : "height"));
    if (width < 1 || height < 1)
        return ReadResult::failure(ReadStatus::Damaged,
                                   "damaged " + label + ": width or height is zero");
    // The smaller limit wins, so options can tighten the constants but not loosen them.
    const int64_t maxSide = std::min(options.maxSide, kMaxSide);
    const int64_t maxPixels = std::min(options.maxPixels, kMaxPixels);
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > maxSide || height > maxSide)
        return ReadResult::failure(ReadStatus::TooLarge,
                                   label + " of " + size + " pixels: a side exceeds the limit of " +
                                       std::to_string(maxSide) + " pixels");
    // Both sides are at most 2^20 here, so the product cannot overflow.
    if (width * height > maxPixels)
        return ReadResult::failure(ReadStatus::TooLarge,
                                   label + " of " + size + " pixels exceeds the limit of " +
                                       std::to_string(maxPixels) + " pixels");
    // The format is still empty here; the caller fills it in, as decodeJpeg does.
    return ReadResult{};
}

ReadResult checkDataCoversPixels(int64_t width, int64_t height, uint64_t dataBytes,
                                 double maxPixelsPerByte, const char* formatLabel) {
    // Multiplying as doubles avoids integer overflow whatever the sizes. At 256 pixels per byte,
    // 1000 bytes cover 256000 pixels: 600 x 400 passes, 600 x 500 is Damaged.
    const double pixels = double(width) * double(height);
    if (pixels <= double(dataBytes) * maxPixelsPerByte) return ReadResult{};
    return ReadResult::failure(ReadStatus::Damaged,
                               std::string("damaged ") + formatLabel + ": " +
                                   std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels cannot come from " + std::to_string(dataBytes) +
                                   " bytes (cut short, or a decompression bomb)");
}

bool allocatePixels(Image& image, int width, int height) {
    try {
        // (The decoders write the rows on one thread; the pages come first, on every core.)
        assignLarge(image.pixels, size_t(width) * size_t(height), RGBQUAD{0, 0, 0, 0}, 0);
    } catch (const std::bad_alloc&) {
        // Empties the vector and asks it to give back its storage, as memory is short.
        image.pixels.clear();
        image.pixels.shrink_to_fit();
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // The dimensions are set only once the storage exists, so a failed call leaves them as they
    // were.
    image.width = width;
    image.height = height;
    return true;
}

// Rejects an image whose pixel count disagrees with its dimensions, since the copy below reads
// width x height pixels.
BitmapPtr createBitmap(const Image& image, bool bottomUp) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return nullptr;
    // A negative height asks for top-down storage.
    BitmapPtr bitmap(limn_create_dib(image.width, bottomUp ? image.height : -image.height, 32,
                                     nullptr, 0));
    if (!bitmap) return nullptr;
    const size_t rowBytes = size_t(image.width) * sizeof(RGBQUAD);
    // Bottom-up storage reverses the rows: with height 3, image row 0 goes to storage row 2 and
    // image row 2 to storage row 0.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(limn_dib_row(bitmap.get(), bottomUp ? image.height - 1 - y : y),
                    &image.pixels[size_t(y) * size_t(image.width)], rowBytes);
    return bitmap;
}

}  // namespace limn::io
