// limn-test-libs: limn_io
// The GIF, TIFF, WebP and PNM readers: files written by each format's own library (or by hand
// for PNM) read back pixel for pixel, transparency over the background, and damaged, cut-short
// and oversized files refused with one line each, before their pixels are allocated.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/Formats.h"

namespace fs = std::filesystem;
using namespace limn::io;

namespace {

using Bytes = std::vector<uint8_t>;

// Arguments come in red, green, blue order although RGBQUAD stores blue first, so the initialiser
// swaps them: bgr(1, 2, 3) holds blue 3, green 2, red 1.
RGBQUAD bgr(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }

// Compares colour only; rgbReserved is left out, so what a reader puts in the fourth byte never
// decides a test.
bool same(RGBQUAD a, RGBQUAD b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

// Reads straight from memory. The default background is white, so a test about transparency has to
// pass another colour to tell it from white picture content.
ReadResult decode(const Bytes& b, RGBQUAD background = RGBQUAD{255, 255, 255, 0}) {
    ReadOptions o;
    o.background = background;
    return readImageMemory(b.data(), b.size(), o);
}

// The ASSERT macros return from this helper only, not from the test that called it, so a caller's
// next check still runs. The size comparison must stay ahead of the loop, since it keeps the index
// inside both vectors.
void expectPixels(const ReadResult& r, const char* format, int w, int h,
                  const std::vector<RGBQUAD>& want) {
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.format, format);
    ASSERT_EQ(r.image.width, w);
    ASSERT_EQ(r.image.height, h);
    ASSERT_EQ(r.image.pixels.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(same(r.image.pixels[i], want[i])) << "pixel " << i;
}

// Eight colours over a w x h picture, different in every row and column.
std::vector<RGBQUAD> palettePicture(int w, int h) {
    std::vector<RGBQUAD> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Neighbours in a row differ by 1 and rows by 3, modulo 8, so swapped, shifted or
            // repeated rows show up. At (0, 1) i is 3, which gives red 255, green 200, blue 0;
            // bits 0, 1 and 2 of i drive one channel each.
            const int i = (x + 3 * y) % 8;
            p.push_back(bgr((i & 1) * 255, (i & 2) * 100, (i & 4) * 50));
        }
    return p;
}

// --- GIF --------------------------------------------------------------------------------------

int appendGif(GifFileType* gif, const GifByteType* data, int n) {
    // UserData is the first argument given to EGifOpen, here the address of the output vector.
    // giflib takes a returned count other than n as a failed write.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A GIF of the picture's colours (at most 8), optionally interlaced, with |transparent| as the
// transparent index (-1: none), the image placed at (left, top) on a screen of sw x sh.
Bytes encodeGif(int w, int h, const std::vector<RGBQUAD>& pic, bool interlace = false,
                int transparent = -1, int sw = 0, int sh = 0, int left = 0, int top = 0) {
    std::vector<RGBQUAD> colours;
    std::vector<GifPixelType> indices;
    // The palette is built in order of first appearance, so index 0 is the colour of the picture's
    // first pixel. The transparency test relies on that when it passes 0 as the transparent index.
    for (const RGBQUAD& c : pic) {
        size_t i = 0;
        while (i < colours.size() && !same(colours[i], c)) ++i;
        if (i == colours.size()) colours.push_back(c);
        indices.push_back(GifPixelType(i));
    }
    // The map below reads exactly eight entries, and giflib wants a power of two, so a picture
    // with fewer colours is padded with black.
    colours.resize(8, bgr(0, 0, 0));
    GifColorType map[8];
    for (int i = 0; i < 8; ++i) map[i] = {colours[size_t(i)].rgbRed, colours[size_t(i)].rgbGreen, colours[size_t(i)].rgbBlue};
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGif, &error);
    ColorMapObject* cmap = GifMakeMapObject(8, map);
    // Selects GIF89a, the version that has the graphic control extension. It has to precede the
    // screen descriptor, because that call writes the signature.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, sw ? sw : w, sh ? sh : h, 8, 0, cmap);
    if (transparent >= 0) {
        // Flag bit 0 turns transparency on, two bytes hold a zero delay, and the last is the
        // transparent index. The extension applies to the image that follows, so it is written
        // before the image descriptor.
        const GifByteType gce[4] = {1, 0, 0, GifByteType(transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    EGifPutImageDesc(gif, left, top, w, h, interlace, nullptr);
    std::vector<int> rows;
    if (interlace) {
        // giflib stores lines in the order they arrive and does not interlace by itself, so the
        // four passes are laid out here: starts 0, 4, 2, 1 with steps 8, 8, 4, 2. For 11 rows that
        // gives 0 8, 4, 2 6 10, 1 3 5 7 9.
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < h; y += (start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2))
                rows.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) rows.push_back(y);
    }
    for (int y : rows) EGifPutLine(gif, &indices[size_t(y) * size_t(w)], w);
    // Closing writes the trailer and frees gif, so out is complete only after this. The screen
    // descriptor took its own copy of the colour map, which is why cmap is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(cmap);
    return out;
}

// --- TIFF -------------------------------------------------------------------------------------

Bytes readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An 8-bit RGB (or RGBA) TIFF of the picture with the given compression, rows in strips of 3.
Bytes encodeTiff(int w, int h, const std::vector<RGBQUAD>& pic, uint16_t compression,
                 int alpha = -1) {
    // The process id keeps test processes running side by side off each other's file. Calls within
    // one process reuse the name, which works because each call removes the file before it
    // returns.
    const std::string path = (fs::temp_directory_path() / ("limn_tiff_" + std::to_string(getpid()) + ".tif")).string();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // Alpha 0 is a real value, fully transparent; only a negative alpha means three samples per
    // pixel.
    const int spp = alpha >= 0 ? 4 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // With 7 rows this makes strips of 3, 3 and 1, so a last strip shorter than the others is
    // covered too.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
    if (alpha >= 0) {
        // Unassociated alpha means the colours are stored unmultiplied, which leaves the whole
        // blend to the reader.
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    std::vector<uint8_t> row(size_t(w) * size_t(spp));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const RGBQUAD& c = pic[size_t(y) * size_t(w) + size_t(x)];
            uint8_t* p = &row[size_t(x) * size_t(spp)];
            p[0] = c.rgbRed;
            p[1] = c.rgbGreen;
            p[2] = c.rgbBlue;
            if (alpha >= 0) p[3] = uint8_t(alpha);
        }
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    // Closing flushes the last strip and writes the directory, so the file can be read back only
    // after this.
    TIFFClose(t);
    Bytes b = readAll(path);
    fs::remove(path);
    return b;
}

}  // namespace

// Eleven rows are enough for each of the four interlace passes to carry at least one row.
TEST(GifReader, FirstImageColoursInterlaceAndTransparency) {
    const auto pic = palettePicture(13, 11);
    expectPixels(decode(encodeGif(13, 11, pic)), "gif", 13, 11, pic);
    expectPixels(decode(encodeGif(13, 11, pic, true)), "gif", 13, 11, pic);

    // The transparent index and the screen outside the image show the background.
    const RGBQUAD bg = bgr(1, 2, 3);
    // Transparent index 0, a 6 x 5 screen, and the 4 x 3 image at column 1, row 2, so it covers
    // columns 1 to 4 and rows 2 to 4.
    const Bytes placed = encodeGif(4, 3, palettePicture(4, 3), false, 0, 6, 5, 1, 2);
    std::vector<RGBQUAD> want(30, bg);
    const auto small = palettePicture(4, 3);
    // Starts from all background and copies in the opaque pixels. Picture pixel (1, 0) lands at 2
    // * 6 + 1 + 1 = 14, screen column 2 of row 2. Pixels (0, 0) and (2, 2) share the transparent
    // colour and stay background.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            if (!same(small[size_t(y * 4 + x)], small[0])) want[size_t((y + 2) * 6 + x + 1)] = small[size_t(y * 4 + x)];
    expectPixels(decode(placed, bg), "gif", 6, 5, want);
}

TEST(GifReader, DamagedAndOversized) {
    const Bytes good = encodeGif(40, 30, palettePicture(40, 30));
    struct Case {
        const char* name;
        Bytes file;
        ReadStatus status;
        const char* inMessage;
    };
    Bytes huge = good;  // the screen claims 16000 x 16000
    // Bytes 6 to 9 are the screen width and height, low byte first: 0x3E80 is 16000. The image
    // descriptor still says 40 x 30, so only the screen size is out of proportion to the data.
    huge[6] = 0x80, huge[7] = 0x3E, huge[8] = 0x80, huge[9] = 0x3E;
    // Thirteen bytes are the 6-byte signature plus the 7-byte screen descriptor, so that file ends
    // before its colour table.
    const Case cases[] = {
        {"cut in the image data", Bytes(good.begin(), good.end() - 20), ReadStatus::Damaged, "damaged GIF"},
        {"header only", Bytes(good.begin(), good.begin() + 13), ReadStatus::Damaged, "damaged GIF"},
        {"screen far larger than the data", huge, ReadStatus::Damaged, "cannot come from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = decode(c.file);
        EXPECT_EQ(r.status, c.status) << r.message;
        EXPECT_NE(r.message.find(c.inMessage), std::string::npos) << r.message;
        EXPECT_TRUE(r.image.pixels.empty());
    }
}

TEST(TiffReader, CompressionsAndAlpha) {
    const auto pic = palettePicture(9, 7);
    for (uint16_t compression : {uint16_t(COMPRESSION_NONE), uint16_t(COMPRESSION_LZW),
                                 uint16_t(COMPRESSION_ADOBE_DEFLATE), uint16_t(COMPRESSION_PACKBITS)}) {
        SCOPED_TRACE(compression);
        expectPixels(decode(encodeTiff(9, 7, pic, compression)), "tiff", 9, 7, pic);
    }
    // Half-transparent pixels over black: half their colour.
    std::vector<RGBQUAD> half;
    // Adding 127, half of 255, rounds to nearest: 255 gives 32767 / 255 = 128 and 200 gives 25727
    // / 255 = 100. Over black the background adds nothing to the blend.
    for (const RGBQUAD& c : pic)
        half.push_back(bgr((c.rgbRed * 128 + 127) / 255, (c.rgbGreen * 128 + 127) / 255, (c.rgbBlue * 128 + 127) / 255));
    expectPixels(decode(encodeTiff(9, 7, pic, COMPRESSION_NONE, 128), bgr(0, 0, 0)), "tiff", 9, 7, half);
}

TEST(TiffReader, DamagedAndOversized) {
    const auto pic = palettePicture(30, 30);
    const Bytes plain = encodeTiff(30, 30, pic, COMPRESSION_NONE);
    const Bytes lzw = encodeTiff(30, 30, pic, COMPRESSION_LZW);
    // Uncompressed strips come first in libtiff's files, the directory last: cutting the middle
    // out keeps the directory and loses strips.
    auto withoutMiddle = [](const Bytes& b) {
        // Of 1000 bytes, 0 to 249 are kept, 250 to 499 become zero, 500 to 999 are copied and the
        // last is dropped. Zeroing instead of erasing leaves later bytes at their old offsets, so
        // the header's directory offset still points to the same place.
        Bytes out(b.begin(), b.begin() + long(b.size() / 4));
        out.resize(b.size() / 2, 0);  // the strips' bytes zeroed...
        out.insert(out.end(), b.begin() + long(b.size() / 2), b.end());
        out.resize(b.size() - 1);      // ...and the file one byte short at its end
        return out;
    };
    struct Row {
        const char* name;
        Bytes file;
        ReadStatus status;
    };
    // The 8-byte header holds the offset of the first directory, which then lies past the end of
    // the file. Cutting the LZW file in half loses its directory as well.
    const Row rows[] = {
        {"header only", Bytes(plain.begin(), plain.begin() + 8), ReadStatus::Damaged},
        {"cut short", Bytes(lzw.begin(), lzw.begin() + long(lzw.size() / 2)), ReadStatus::Damaged},
        {"zeroed strips and cut", withoutMiddle(lzw), ReadStatus::Damaged},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ReadResult res = decode(r.file);
        EXPECT_EQ(res.status, r.status) << res.message;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(res.message.rfind("damaged TIFF", 0), 0u) << res.message;
        EXPECT_TRUE(res.image.pixels.empty());
    }
}

TEST(WebpReader, LosslessLossyAndAlpha) {
    const int w = 24, h = 16;
    const auto pic = palettePicture(w, h);
    std::vector<uint8_t> bgra;
    for (const RGBQUAD& c : pic) bgra.insert(bgra.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 255});
    uint8_t* out = nullptr;
    // The encoder allocates out and returns its size, 0 on failure. The bytes are copied before
    // WebPFree, and the same pointer is then reused for the next encoding.
    size_t n = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &out);
    ASSERT_GT(n, 0u);
    const Bytes lossless(out, out + n);
    WebPFree(out);
    expectPixels(decode(lossless), "webp", w, h, pic);

    // Alpha is every fourth byte, starting at 3. With all of it 0, no picture colour may show,
    // whatever the file keeps underneath.
    for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0;  // fully transparent
    n = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &out);
    const Bytes clear(out, out + n);
    WebPFree(out);
    expectPixels(decode(clear, bgr(9, 8, 7)), "webp", w, h, std::vector<RGBQUAD>(size_t(w * h), bgr(9, 8, 7)));

    for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
    n = WebPEncodeBGRA(bgra.data(), w, h, w * 4, 90, &out);
    const Bytes lossy(out, out + n);
    WebPFree(out);
    // Lossy coding may shift colours, so the pixels are not compared with the picture.
    const ReadResult r = decode(lossy);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.image.width, w);

    for (const Bytes& cut : {Bytes(lossless.begin(), lossless.begin() + long(lossless.size() / 2)),
                             Bytes(lossy.begin(), lossy.begin() + long(lossy.size() * 2 / 3))}) {
        const ReadResult c = decode(cut);
        EXPECT_EQ(c.status, ReadStatus::Damaged) << c.message;
        EXPECT_EQ(c.message.rfind("damaged WebP", 0), 0u) << c.message;
    }
}

TEST(PnmReader, EveryKindAndItsFaults) {
    // Takes a std::string because the binary samples can contain zero bytes. A plain literal would
    // end at the first one, so those samples are appended with char().
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const RGBQUAD k = bgr(0, 0, 0), wh = bgr(255, 255, 255);
    struct Case {
        const char* name;
        std::string file;
        int w, h;
        std::vector<RGBQUAD> pixels;
    };
    // In P1 and P4 a 1 is black, and each P4 row starts on a new byte: 0x40 begins 010, 0xC0
    // begins 110. Other samples scale to 255 with rounding: 2 of 4 is 127.5 and becomes 128.
    // 16-bit samples are high byte first, so 0x8000 of 65535 also becomes 128.
    const Case good[] = {
        {"P1 with a comment, digits touching", "P1\n# c\n3 2\n010\n1 1 0\n", 3, 2, {wh, k, wh, k, k, wh}},
        {"P4", std::string("P4 3 2\n") + char(0x40) + char(0xC0), 3, 2, {wh, k, wh, k, k, wh}},
        {"P2 maxval 4", "P2 2 1 4 0 2", 2, 1, {k, bgr(128, 128, 128)}},
        {"P5", std::string("P5 2 1 255\n") + char(10) + char(200), 2, 1, {bgr(10, 10, 10), bgr(200, 200, 200)}},
        {"P3", "P3 1 2 255 1 2 3 4 5 6", 1, 2, {bgr(1, 2, 3), bgr(4, 5, 6)}},
        {"P6 16-bit", std::string("P6 1 1 65535\n") + char(0xFF) + char(0xFF) + char(0) + char(0) + char(0x80) + char(0),
         1, 1, {bgr(255, 0, 128)}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.name);
        expectPixels(decode(bytes(c.file)), "pnm", c.w, c.h, c.pixels);
    }
    struct Bad {
        const char* name;
        std::string file;
        ReadStatus status;
        const char* inMessage;
    };
    // P6 at 2 x 2 needs 12 bytes and gets 9. A size of 16000 x 16000 is refused for its missing
    // data, as Damaged, while 100000 x 100000 is refused for the size itself, as TooLarge.
    const Bad bad[] = {
        {"P6 cut short", "P6 2 2 255\n123456789", ReadStatus::Damaged, "cut short"},
        {"P2 cut short", "P2 3 3 255 1 2 3", ReadStatus::Damaged, "cut short"},
        {"no size", "P5\n# nothing\n", ReadStatus::Damaged, "bad header"},
        {"maxval 0", "P5 1 1 0\n\x01", ReadStatus::Damaged, "maximum value"},
        {"claims 16000 x 16000", "P5 16000 16000 255\n\x01\x02", ReadStatus::Damaged, "cut short"},
        {"too large", "P5 100000 100000 255\n\x01", ReadStatus::TooLarge, "exceeds"},
        {"zero width", "P5 0 3 255\n", ReadStatus::Damaged, "zero"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        const ReadResult r = decode(bytes(c.file));
        EXPECT_EQ(r.status, c.status) << r.message;
        EXPECT_NE(r.message.find(c.inMessage), std::string::npos) << r.message;
        EXPECT_TRUE(r.image.pixels.empty());
    }
}
