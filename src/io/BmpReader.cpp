/*
 * Turns a BMP file held in memory into an image of RGBQUAD pixels, top row first. readBmp works in
 * a fixed order, where later stages use what earlier ones found: the header gives sides, depth and
 * compression, then come the channel masks, the colour table, the size check, the allocation and
 * last the rows. Channel unpacks masked pixels, while table lookups and plain byte copies serve
 * the other depths. Problems come back as a ReadResult with a status and a message, and no state
 * is kept between calls.
 */
#include "io/BmpReader.h"

#include <bit>
#include <string>

namespace limn::io {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5,
                   kAlphaBitfields = 6;
constexpr size_t kFileHeader = 14;

// Built byte by byte, low byte first, so neither the host's byte order nor the alignment of p
// matters. The caller must have checked that the bytes exist.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t i32(const uint8_t* p) { return int32_t(u32(p)); }

ReadResult damaged(const std::string& cause) {
    return ReadResult::failure(ReadStatus::Damaged, "damaged BMP: " + cause, "bmp");
}
ReadResult unsupported(const std::string& cause) {
    return ReadResult::failure(ReadStatus::Unsupported, "unsupported BMP: " + cause, "bmp");
}

// One channel mask of a BI_BITFIELDS pixel: the field's position and width, and the scaling of
// its value to 8 bits.
struct Channel {
    // Zero means the channel is absent; shift and bits are then not used.
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // False for a mask whose set bits are not contiguous.
    bool set(uint32_t m) {
        mask = m;
        if (m == 0) return true;
        shift = std::countr_zero(m);
        const uint32_t field = m >> shift;
        bits = std::popcount(field);
        // Adding 1 to a solid run of ones carries past it and leaves no common bit. Mask
        // 0x00FF0000 gives shift 16 and field 0xFF, and 0x100 & 0xFF is 0; a field of binary 101
        // gives 110 & 101 = 100, so it is refused.
        return ((uint64_t(field) + 1) & uint64_t(field)) == 0;  // field is 2^bits - 1
    }
    uint8_t value(uint32_t pixel, uint8_t absent) const {
        if (mask == 0) return absent;
        const uint32_t v = (pixel & mask) >> shift;
        // Wide fields keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        const uint32_t max = (uint32_t(1) << bits) - 1;
        // Scales with rounding so that the largest field value reaches 255 exactly. For 5 bits max
        // is 31: 31 gives (7905 + 15) / 31 = 255, and 16 gives (4080 + 15) / 31 = 132.
        return uint8_t((v * 255u + max / 2) / max);
    }
};

}  // namespace

bool isBmp(const uint8_t* data, size_t size) {
    // "BM" alone is two bytes in 65 536 of any junk; the info header's size (when present) must
    // also be at least that of the smallest header.
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return false;
    // A file too short to hold the header size passes on its signature alone, so readBmp can
    // report it as cut short instead of as no BMP.
    return size < kFileHeader + 4 || u32(data + kFileHeader) >= 12;
}

ReadResult readBmp(const uint8_t* data, size_t size, const ReadOptions& options) {
    if (!isBmp(data, size)) return ReadResult::failure(ReadStatus::NotAnImage, "not a BMP file");
    if (size < kFileHeader + 4) return damaged("file is cut short in its header");
    // Held in 64 bits, like the sums it is compared with, so that adding header and table sizes
    // cannot wrap at 32 bits.
    const uint64_t pixelOffset = u32(data + 10);
    const uint8_t* info = data + kFileHeader;
    const uint32_t headerSize = u32(info);
    // Once this holds, the fixed fields read in the switch below lie inside the file, because each
    // accepted header size covers the offsets its case uses.
    if (uint64_t(kFileHeader) + headerSize > size) return damaged("file is cut short in its header");

    int64_t width = 0, height = 0;
    unsigned bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    bool core = false;
    switch (headerSize) {
        case 12:  // BITMAPCOREHEADER: 16-bit unsigned sides, rows always bottom-up
            core = true;
            width = u16(info + 4);
            height = u16(info + 6);
            bitCount = u16(info + 10);
            break;
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            width = i32(info + 4);
            height = i32(info + 8);
            bitCount = u16(info + 14);
            compression = u32(info + 16);
            colorsUsed = u32(info + 32);
            break;
        default: return unsupported("header of " + std::to_string(headerSize) + " bytes");
    }
    // The sign only selects the row order. The 12-byte header reads its height unsigned, so it
    // cannot be top-down.
    const bool topDown = height < 0;
    if (topDown) height = -height;  // int64: no overflow for INT32_MIN

    // OS/2 2.x reuses the compression numbers for other schemes; only uncompressed is read.
    if (headerSize == 64 && compression != kRgb)
        return unsupported("OS/2 compression " + std::to_string(compression));
    switch (compression) {
        case kRgb: break;
        case kBitfields:
        case kAlphaBitfields:
            if (bitCount != 16 && bitCount != 32)
                return damaged("bit-field masks with " + std::to_string(bitCount) +
                               " bits per pixel");
            break;
        case kRle8:
        case kRle4: return unsupported("run-length compressed pixels");
        case kJpeg:
        case kPng: return unsupported("embedded JPEG or PNG pixels");
        default: return unsupported("compression " + std::to_string(compression));
    }
    switch (bitCount) {
        case 1:
        case 4:
        case 8:
        case 24: break;
        case 16:
        case 32:
            if (core) return unsupported(std::to_string(bitCount) + " bits with an OS/2 header");
            break;
        default: return unsupported(std::to_string(bitCount) + " bits per pixel");
    }

    // Channel masks: inside the V2 and later headers, else (BITMAPINFOHEADER with bit fields)
    // in three or four DWORDs right after the header.
    uint64_t tableStart = kFileHeader + uint64_t(headerSize);
    Channel red, green, blue, alpha;
    bool masksOk = true;
    if (compression == kBitfields || compression == kAlphaBitfields) {
        // The masks start at the same offset in every layout that gets here: inside the longer
        // headers, and just past the end of a 40-byte one. In that last case the colour table
        // start moves on too, for three masks from 14 + 40 = 54 to 66.
        const uint8_t* m = info + 40;
        if (headerSize == 40) {
            const uint64_t n = compression == kAlphaBitfields ? 16 : 12;
            if (tableStart + n > size) return damaged("file is cut short in its colour masks");
            tableStart += n;
        } else if (headerSize == 52 && compression == kAlphaBitfields) {
            // The V2 header holds three masks; the alpha mask follows it.
            if (tableStart + 4 > size) return damaged("file is cut short in its colour masks");
            tableStart += 4;
        }
        masksOk = red.set(u32(m)) && green.set(u32(m + 4)) && blue.set(u32(m + 8));
        // Without an alpha mask alpha.mask stays 0, which later makes the pixels opaque. For a
        // 52-byte header the fourth mask is read from just behind the header, which the length
        // check above has covered.
        const bool hasAlpha = headerSize >= 56 || compression == kAlphaBitfields;
        if (hasAlpha) masksOk = masksOk && alpha.set(u32(m + 12));
    } else if (bitCount == 16) {
        // Uncompressed 16-bit pixels have no masks in the file, so the 5-5-5 layout is set here
        // and they share the masked path below.
        red.set(0x7C00);
        green.set(0x03E0);
        blue.set(0x001F);
    }
    if (!masksOk) return unsupported("colour masks with gaps");
    // A 16-bit pixel is widened with zeros, so mask bits above bit 15 could never match anything.
    if (bitCount == 16 && ((red.mask | green.mask | blue.mask | alpha.mask) >> 16) != 0)
        return damaged("colour masks wider than 16 bits");

    // Colour table.
    RGBQUAD table[256] = {};
    if (bitCount <= 8) {
        const uint32_t full = uint32_t(1) << bitCount;
        // A count of zero means a full table, and a count above what the depth can index is cut to
        // it, so entries never exceeds the 256 slots of table.
        uint32_t entries = (core || colorsUsed == 0 || colorsUsed > full) ? full : colorsUsed;
        const uint64_t entrySize = core ? 3 : 4;
        // Writers that store a shorter table than the bit count implies place the pixels
        // right after it; the entries that are not there are black.
        if (pixelOffset >= tableStart && (pixelOffset - tableStart) / entrySize < entries)
            entries = uint32_t((pixelOffset - tableStart) / entrySize);
        if (tableStart + entries * entrySize > size)
            return damaged("colour table extends beyond the end of the file");
        // Slots past entries keep their zero initialisation and so read as black. With 8 bits, a
        // table at 54 and pixels at 310, (310 - 54) / 4 = 64 entries are loaded and indices 64 to
        // 255 are black.
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = data + tableStart + i * entrySize;
            // The entry's fourth byte is not read, so the same line serves the 3-byte entries of
            // the 12-byte header.
            table[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }

    if (pixelOffset < tableStart) return damaged("pixel data offset points into the headers");
    // Must come before the arithmetic below: the row count minus one, the casts to int and the
    // allocation all depend on sides that passed this check.
    ReadResult result = checkImageSize(width, height, options, "BMP");
    result.format = "bmp";
    if (!result.ok()) return result;
    // Rows are padded to a multiple of four bytes. A 24-bit row of 3 pixels has 72 bits, so
    // rowBytes is 9 and stride is (72 + 31) / 32 * 4 = 12.
    const uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    const uint64_t rowBytes = (uint64_t(width) * bitCount + 7) / 8;
    // The last row's padding may be missing: that is not a fault.
    if (pixelOffset + stride * uint64_t(height - 1) + rowBytes > size)
        return damaged("pixel data extends beyond the end of the file");

    const int w = int(width), h = int(height);
    if (!allocatePixels(result.image, w, h))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a BMP of " + std::to_string(w) + " x " +
                                       std::to_string(h) + " pixels",
                                   "bmp");

    const bool useMasks = compression != kRgb || bitCount == 16;
    bool anyAlpha = false;
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = data + pixelOffset + stride * uint64_t(row);
        // Rows are stored top first in the image, so a bottom-up file is flipped here: with h = 3,
        // file row 0 goes to image row 2.
        RGBQUAD* out = &result.image.pixels[size_t(topDown ? row : h - 1 - row) * size_t(w)];
        for (int x = 0; x < w; ++x) {
            RGBQUAD& p = out[x];
            if (bitCount <= 8) {
                const unsigned perByte = 8 / bitCount;
                const unsigned byte = src[x / perByte];
                // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x = 0 shifts
                // by 4 and x = 1 by 0; with 1 bit, x = 0 shifts by 7.
                const unsigned shift = 8 - bitCount * (x % perByte + 1);
                p = table[(byte >> shift) & ((1u << bitCount) - 1)];
            } else if (bitCount == 24) {
                const uint8_t* s = src + size_t(x) * 3;
                p = RGBQUAD{s[0], s[1], s[2], 0};
            } else if (!useMasks) {  // 32 bits, B, G, R, unused
                const uint8_t* s = src + size_t(x) * 4;
                p = RGBQUAD{s[0], s[1], s[2], 0};
            } else {
                const uint32_t v = bitCount == 16 ? u16(src + size_t(x) * 2)
                                                  : u32(src + size_t(x) * 4);
                // A missing colour channel reads as 0 and a missing alpha as 255. rgbReserved
                // holds the alpha only until the pass after this loop.
                p = RGBQUAD{blue.value(v, 0), green.value(v, 0), red.value(v, 0),
                            alpha.value(v, 255)};
                anyAlpha = anyAlpha || p.rgbReserved != 0;
            }
        }
    }

    // Blending has to wait until all rows are read, since one non-zero alpha anywhere decides that
    // the channel is real. Testing the mask as well matters because a missing alpha reads as 255
    // and sets anyAlpha too.
    if (alpha.mask != 0 && anyAlpha) {
        for (RGBQUAD& p : result.image.pixels)
            p = composite(p.rgbRed, p.rgbGreen, p.rgbBlue, p.rgbReserved, options.background);
    } else if (useMasks) {
        // Clears the leftover alpha, so masked pixels end with the same zero in rgbReserved as the
        // other depths.
        for (RGBQUAD& p : result.image.pixels) p.rgbReserved = 0;
    }
    return result;
}

}  // namespace limn::io
