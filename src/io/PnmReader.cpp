/*
 * Decodes text and binary Netpbm images into BGR pixels. readPnm parses the header with a Cursor,
 * checks the size limits and then that enough bytes remain, and only then allocates and fills the
 * pixels. The same cursor carries on into the samples: text samples go through number, which
 * checks its bounds, while binary ones are indexed directly and rely on the earlier length check.
 * Each failure returns a ReadResult with a status and message.
 */
#include "io/PnmReader.h"

#include <string>

namespace limn::io {
namespace {

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A cursor over the file: white space and comments (from '#' to the end of the line) between
// tokens, unsigned decimal numbers.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t pos;

    // The comment loop stops on the line end without consuming it; the next round takes it as
    // white space. A comment that runs to the end of the data simply ends the scan.
    void skipSpace() {
        while (pos < size) {
            if (isSpace(data[pos])) {
                ++pos;
            } else if (data[pos] == '#') {
                while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
            } else {
                break;
            }
        }
    }
    // A number of at most |maxDigits| digits (P1 samples are single digits that may touch).
    bool number(uint64_t& out, int maxDigits = 10) {
        skipSpace();
        if (pos >= size || !isDigit(data[pos])) return false;
        out = 0;
        for (int n = 0; n < maxDigits && pos < size && isDigit(data[pos]); ++n)
            out = out * 10 + uint64_t(data[pos++] - '0');
        return pos >= size || !isDigit(data[pos]) || maxDigits == 1;
    }
};

ReadResult damaged(const std::string& cause) {
    return ReadResult::failure(ReadStatus::Damaged, "damaged PNM: " + cause, "pnm");
}

}  // namespace

bool isPnm(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && isSpace(data[2]);
}

ReadResult readPnm(const uint8_t* data, size_t size, const ReadOptions& options) {
    if (!isPnm(data, size)) return ReadResult::failure(ReadStatus::NotAnImage, "not a PNM file");
    const int kind = data[1] - '0';
    const bool plain = kind <= 3;
    const bool bitmap = kind == 1 || kind == 4;
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;
    // Starts just after the two magic characters; isPnm has already made sure that a third byte
    // exists.
    Cursor c{data, size, 2};
    uint64_t width = 0, height = 0, maxval = 1;
    if (!c.number(width) || !c.number(height)) return damaged("bad header");
    if (!bitmap && !c.number(maxval)) return damaged("bad header");
    if (!bitmap && (maxval < 1 || maxval > 65535))
        return damaged("maximum value " + std::to_string(maxval) + " outside 1 to 65535");
    ReadResult result = checkImageSize(int64_t(width), int64_t(height), options, "PNM");
    result.format = "pnm";
    if (!result.ok()) return result;

    // Raw data starts after exactly one white-space character; its size is known, so a file
    // that ends early is refused before the pixels are allocated. Plain data takes at least one
    // character a sample (two, with the space, above the bitmaps).
    const uint64_t samples = width * height * uint64_t(channels);
    const uint64_t bytesPerSample = maxval > 255 ? 2 : 1;
    if (!plain) {
        // skipSpace must not be used here: the first bytes of raw data may happen to equal a space
        // or '#' and would be swallowed.
        if (c.pos >= size || !isSpace(data[c.pos])) return damaged("bad header");
        ++c.pos;
        // Raw bitmap rows are padded to whole bytes, so 10 x 3 pixels take 2 * 3 = 6 bytes. The
        // raw reads in the loop below have no bounds checks of their own and depend on this test.
        const uint64_t need = bitmap ? (width + 7) / 8 * height : samples * bytesPerSample;
        if (need > size - c.pos) return damaged("file is cut short");
    } else {
        // The last sample needs no separator: three grey samples such as "1 2 3" take 3 * 2 - 1 =
        // 5 characters. This is only a lower bound, so the loop still checks each number.
        const uint64_t least = bitmap ? samples : samples * 2 - 1;
        if (least > size - c.pos) return damaged("file is cut short");
    }
    if (!allocatePixels(result.image, int(width), int(height)))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a PNM of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels",
                                   "pnm");

    // Adding half of maxval rounds to nearest: 50 of 100 gives (12750 + 50) / 100 = 128, not 127.
    // Samples above maxval are clamped first, as the result would otherwise not fit in a BYTE.
    auto scale = [maxval](uint64_t v) -> BYTE {
        if (v > maxval) v = maxval;
        return BYTE((v * 255 + maxval / 2) / maxval);
    };
    RGBQUAD* out = result.image.pixels.data();
    const size_t w = size_t(width), h = size_t(height);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            RGBQUAD& p = out[y * w + x];
            if (bitmap) {
                bool black;
                if (plain) {
                    uint64_t v = 0;
                    if (!c.number(v, 1)) return damaged("file is cut short");
                    // In a bitmap a set bit is black, the reverse of a grey map, where 0 is black.
                    black = v != 0;
                } else {
                    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of the row's
                    // second byte. The cursor stays at the row's start until the row is done.
                    black = (data[c.pos + (x >> 3)] >> (7 - (x & 7))) & 1;
                }
                const BYTE v = black ? 0 : 255;
                p = RGBQUAD{v, v, v, 0};
                continue;
            }
            uint64_t s[3] = {0, 0, 0};
            for (int k = 0; k < channels; ++k) {
                if (plain) {
                    if (!c.number(s[k])) return damaged("file is cut short");
                } else if (bytesPerSample == 2) {
                    s[k] = uint64_t(data[c.pos]) << 8 | data[c.pos + 1];
                    c.pos += 2;
                } else {
                    s[k] = data[c.pos++];
                }
            }
            // Grey is copied to all three channels so that the line below serves both kinds.
            if (channels == 1) s[1] = s[2] = s[0];
            p = RGBQUAD{scale(s[2]), scale(s[1]), scale(s[0]), 0};
        }
        // Moves past the whole row including its padding bits, so the next row starts on a byte
        // boundary.
        if (bitmap && !plain) c.pos += (w + 7) / 8;
    }
    return result;
}

}  // namespace limn::io
