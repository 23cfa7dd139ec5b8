/*
 * Decodes the first image of a GIF held in memory into RGB pixels through giflib. The library
 * pulls its bytes through onRead from a cursor over the caller's buffer. readGif walks the records
 * up to the first image descriptor, checks the dimensions and the colour table, fills the canvas
 * with the background and paints the decoded rows over it. Later frames are not read.
 */
#include "io/GifReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace limn::io {
namespace {

// LZW codes are at most 12 bits wide and each stands for at most 4096 pixels: no GIF holds
// more than 2731 pixels a byte of its data.
constexpr double kMaxPixelsPerByte = 2731;

// A cursor over the caller's bytes; pos never passes size, so size - pos cannot wrap around.
struct GifSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int onRead(GifFileType* gif, GifByteType* out, int length) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (length <= 0) return 0;
    // Near the end this gives fewer bytes than asked, and 0 after it, which giflib treats as a
    // failed read.
    const size_t n = std::min(size_t(length), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
    return int(n);
}

// Closes the decoder on every return from readGif; gif stays null when opening fails.
struct GifCloser {
    GifFileType* gif = nullptr;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

ReadResult damaged(int code) {
    const char* text = GifErrorString(code);
    // GifErrorString gives null for codes it does not know, and a std::string must not be built
    // from null.
    std::string cause = text ? text : "cannot decode the image";
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON)
        cause = "file is cut short";
    return ReadResult::failure(ReadStatus::Damaged, "damaged GIF: " + cause, "gif");
}

}  // namespace

bool isGif(const uint8_t* data, size_t size) {
    // The length is tested first so that memcmp stays inside the buffer.
    return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

ReadResult readGif(const uint8_t* data, size_t size, const ReadOptions& options) {
    if (!isGif(data, size)) return ReadResult::failure(ReadStatus::NotAnImage, "not a GIF file");
    // Declared before closer, so it is destroyed after it: the decoder keeps a pointer to src
    // until it is closed.
    GifSource src{data, size, 0};
    int error = 0;
    GifCloser closer;
    closer.gif = DGifOpen(&src, onRead, &error);
    if (!closer.gif) return damaged(error);
    GifFileType* gif = closer.gif;

    // Up to the first image, noting the transparent colour of a graphic control block.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return damaged(gif->Error);
        if (type == TERMINATE_RECORD_TYPE)
            return ReadResult::failure(ReadStatus::Damaged, "damaged GIF: no image", "gif");
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return damaged(D_GIF_ERR_WRONG_RECORD);
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return damaged(gif->Error);
        // Byte 0 of the block is its length, bit 0 of byte 1 says that a transparent index is
        // present, and byte 4 holds that index. A block of 4 1 0 0 7 makes index 7 transparent.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
            transparent = block[4];
        // The remaining sub-blocks have to be consumed before the next record type can be read; a
        // null block marks the end.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return damaged(gif->Error);
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return damaged(gif->Error);

    const GifImageDesc& d = gif->Image;
    // Held in 64 bits because the row offset below multiplies two dimensions. A screen 10 wide
    // with an image 8 wide at left 5 grows to 13.
    const int64_t left = d.Left, top = d.Top, w = d.Width, h = d.Height;
    // The screen, grown to hold the image where a writer left it too small.
    const int64_t width = std::max<int64_t>(gif->SWidth, left + w);
    const int64_t height = std::max<int64_t>(gif->SHeight, top + h);
    // This and the coverage check come before the pixels are allocated, so a tiny file that states
    // huge dimensions costs no large block of memory.
    ReadResult result = checkImageSize(width, height, options, "GIF");
    result.format = "gif";
    if (!result.ok()) return result;
    if (w < 1 || h < 1)
        return ReadResult::failure(ReadStatus::Damaged, "damaged GIF: width or height is zero",
                                   "gif");
    // The screen holds the image, so bounding the screen bounds both.
    ReadResult covered = checkDataCoversPixels(width, height, size, kMaxPixelsPerByte, "GIF");
    if (!covered.ok()) {
        covered.format = "gif";
        return covered;
    }
    // The image's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount < 1 || !map->Colors)
        return ReadResult::failure(ReadStatus::Damaged, "damaged GIF: no colour table", "gif");

    if (!allocatePixels(result.image, int(width), int(height)))
        return ReadResult::failure(ReadStatus::OutOfMemory,
                                   "out of memory for a GIF of " + std::to_string(width) + " x " +
                                       std::to_string(height) + " pixels",
                                   "gif");
    const RGBQUAD bg = options.background;
    // Transparent pixels and the parts of the screen outside the image are never painted, so they
    // keep this colour.
    std::fill(result.image.pixels.begin(), result.image.pixels.end(),
              RGBQUAD{bg.rgbBlue, bg.rgbGreen, bg.rgbRed, 0});

    std::vector<GifPixelType> line;
    try {
        line.resize(size_t(w));
    } catch (...) {
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "gif");
    }
    // Row order: top to bottom, or the four passes of an interlaced image.
    std::vector<int64_t> order;
    try {
        order.reserve(size_t(h));
        if (d.Interlace) {
            // For 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9, which is every
            // row once.
            const int64_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int64_t y = starts[p]; y < h; y += steps[p]) order.push_back(y);
        } else {
            for (int64_t y = 0; y < h; ++y) order.push_back(y);
        }
    } catch (...) {
        return ReadResult::failure(ReadStatus::OutOfMemory, "out of memory", "gif");
    }
    for (const int64_t y : order) {
        if (DGifGetLine(gif, line.data(), int(w)) == GIF_ERROR) {
            result.image.pixels.clear();
            // A picture cut short is refused as a whole: the rows decoded so far are dropped.
            return damaged(gif->Error);
        }
        // Lines arrive in file order, and y puts each in its place. Since the screen was grown to
        // left + w by top + h, the row stays inside the pixels.
        RGBQUAD* row = &result.image.pixels[size_t((top + y) * width + left)];
        for (int64_t x = 0; x < w; ++x) {
            const int index = line[size_t(x)];
            // Without a transparent colour the value is -1, which no index equals.
            if (index == transparent) continue;
            // An index beyond the table shows black, as decoders commonly do.
            if (index >= map->ColorCount) {
                row[x] = RGBQUAD{0, 0, 0, 0};
                continue;
            }
            const GifColorType& c = map->Colors[index];
            row[x] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
        }
    }
    return result;
}

}  // namespace limn::io
