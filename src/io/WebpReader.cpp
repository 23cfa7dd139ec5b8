/*
 * Decodes a still WebP held in memory into pixels without alpha. readWebp first reads only the
 * header features, and uses them to turn away animations, sizes outside the options and headers
 * that claim too many pixels for the data. Only then does it allocate the image and let libwebp
 * write straight into it, with no buffer in between. One WebPDecoderConfig carries the features
 * and the output settings through these steps, and a final pass removes the alpha.
 */
#include "io/WebpReader.h"

#include <webp/decode.h>

#include <cstring>
#include <string>

namespace limn::io {
namespace {

// Both codings can describe a flat picture in very little data; a header claiming more than
// 65536 pixels a byte of the file (4 KiB for the largest picture WebP allows) is refused before
// its pixels are allocated.
constexpr double kMaxPixelsPerByte = 65536;

// The text is appended to "damaged WebP: ". Statuses without a wording of their own share the
// default.
const char* cause(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA: return "file is cut short";
        case VP8_STATUS_BITSTREAM_ERROR: return "broken bit stream";
        case VP8_STATUS_INVALID_PARAM: return "invalid header";
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        default: return "cannot decode the image";
    }
}

}  // namespace

bool isWebp(const uint8_t* data, size_t size) {
    // Bytes 4 to 7 hold the RIFF length and are not compared. The size test comes first so that
    // both comparisons stay inside the data.
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

ReadResult readWebp(const uint8_t* data, size_t size, const ReadOptions& options) {
    if (!isWebp(data, size)) return ReadResult::failure(ReadStatus::NotAnImage, "not a WebP file");
    WebPDecoderConfig config;
    // Fails when the libwebp linked in has a decoder interface incompatible with the header
    // compiled against.
    if (!WebPInitDecoderConfig(&config))
        return ReadResult::failure(ReadStatus::Unsupported, "unsupported WebP: decoder version",
                                   "webp");
    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
        return ReadResult::failure(ReadStatus::Unsupported, "unsupported WebP", "webp");
    if (status != VP8_STATUS_OK)
        return ReadResult::failure(ReadStatus::Damaged, std::string("damaged WebP: ") + cause(status),
                                   "webp");
    if (config.input.has_animation)
        return ReadResult::failure(ReadStatus::Unsupported, "unsupported WebP: animation", "webp");
    const int width = config.input.width, height = config.input.height;
    ReadResult result = checkImageSize(width, height, options, "WebP");
    result.format = "webp";
    if (!result.ok()) return result;
    ReadResult covered = checkDataCoversPixels(width, height, size, kMaxPixelsPerByte, "WebP");
    if (!covered.ok()) {
        covered.format = "webp";
        return covered;
    }
    if (!allocatePixels(result.image, width, height))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a WebP of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels",
                                   "webp");
    // Decoded straight into the pixels as blue, green, red, alpha.
    config.output.colorspace = MODE_BGRA;
    // Makes libwebp use the image's own memory, so the pixels must be allocated before this and
    // the stride and size must match them exactly.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(result.image.pixels.data());
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = size_t(width) * size_t(height) * 4;
    status = WebPDecode(data, size, &config);
    // Called before the status is looked at, so that failed decodes are cleaned up too. External
    // memory is not freed by it, and the pixels stay valid.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        if (status == VP8_STATUS_OUT_OF_MEMORY)
            return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "webp");
        return ReadResult::failure(ReadStatus::Damaged, std::string("damaged WebP: ") + cause(status),
                                   "webp");
    }
    // MODE_BGRA gives colours not multiplied by alpha, so partly transparent pixels still need the
    // full blend. Opaque ones keep their colour and only have the fourth byte cleared, as 255
    // would otherwise remain there.
    for (RGBQUAD& p : result.image.pixels)
        p = p.rgbReserved == 255 ? RGBQUAD{p.rgbBlue, p.rgbGreen, p.rgbRed, 0}
                                 : composite(p.rgbRed, p.rgbGreen, p.rgbBlue, p.rgbReserved,
                                             options.background);
    return result;
}

}  // namespace limn::io
