// limn-test-libs: limn_io limn_platform
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/AtomicFile.h"
#include "io/SharedLibrary.h"
#include "io/BmpReader.h"
#include "io/Color.h"
#include "io/Formats.h"
#include "io/JpegReader.h"
#include "io/JsonWriter.h"
#include "io/PngReader.h"
#include "io/SvgWriter.h"
#include "limn/qvct.h"
#include "support/SmallStack.h"

namespace fs = std::filesystem;
using namespace limn::io;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Fixture encoders

struct Rgba {
    // Source pixel for the BMP encoder. It carries a fourth channel because BMP files can store
    // one, while the RGBQUAD results compared in these tests must have a reserved byte of 0.
    uint8_t r, g, b, a;
};

// Takes red, green, blue in that order. The braces list them the other way round because RGBQUAD
// stores blue first, and the reserved byte is set to 0.
RGBQUAD bgr(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

// The reserved byte counts too, so an alpha value left behind in it makes two otherwise equal
// colours differ.
bool sameColor(RGBQUAD a, RGBQUAD b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue &&
           a.rgbReserved == b.rgbReserved;
}

std::string show(RGBQUAD c) {
    char buf[40];
    // The longest text, "rgb(255,255,255,res 255)", has 24 characters, so 40 bytes are enough with
    // the terminator.
    std::snprintf(buf, sizeof buf, "rgb(%d,%d,%d,res %d)", c.rgbRed, c.rgbGreen, c.rgbBlue,
                  c.rgbReserved);
    return buf;
}

// Compares a read result with top-down pixels, allowing each colour channel to differ by the
// tolerance. The ASSERT macros return from this helper only: the calling test goes on after a
// failure, so it must not rely on the image being usable afterwards.
void expectPixels(const ReadResult& r, int w, int h, const std::vector<RGBQUAD>& expected,
                  int tolerance = 0) {
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.image.width, w);
    ASSERT_EQ(r.image.height, h);
    ASSERT_EQ(r.image.pixels.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const RGBQUAD a = r.image.pixels[i], e = expected[i];
        // The bytes are promoted to int before the subtraction, so 3 - 5 is -2 and does not wrap.
        // The reserved byte must be 0 whatever the tolerance is.
        const bool close = std::abs(a.rgbRed - e.rgbRed) <= tolerance &&
                           std::abs(a.rgbGreen - e.rgbGreen) <= tolerance &&
                           std::abs(a.rgbBlue - e.rgbBlue) <= tolerance && a.rgbReserved == 0;
        // Asserting inside the loop stops at the first wrong pixel, so a wholly wrong image gives
        // one message instead of thousands. The index is turned back into coordinates: pixel 10 of
        // a 9 wide image is x 1, y 1.
        ASSERT_TRUE(close) << "pixel " << i << " (x " << i % w << ", y " << i / w << "): got "
                           << show(a) << ", want " << show(e);
    }
}

// A PNG written by libpng from rows already in PNG's packed layout.
struct PngLayout {
    // The tests fill this aggregate by position, so the order of the members is part of its use: a
    // new member in the middle would shift the values in every initialiser that reaches that far.
    int width, height, colorType, bitDepth;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;    // tRNS for palette images
    // -1 stands for no tRNS chunk, because 0 is itself a valid grey level that can be made
    // transparent.
    int transparentGray = -1;             // tRNS for grey images
    // One entry per image row, holding the bytes as PNG packs them, leftmost pixel in the high
    // bits. Four 2-bit pixels with indices 0, 1, 2, 3 are the single byte 0x1B. The encoder passes
    // bare pointers to libpng, so a row shorter than the width and depth require would be read
    // past its end.
    std::vector<std::vector<uint8_t>> rows;
};

// Write callback for libpng, which calls it repeatedly with pieces of the file. The target vector
// is the pointer registered with png_set_write_fn, so it has to outlive the writing.
void appendToVector(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes encodePng(const PngLayout& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers of its own, libpng reports an error by jumping back to this point,
    // where setjmp then returns non-zero. The test is marked as failed and the caller gets an
    // empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendToVector, nullptr);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    // The alpha list may be shorter than the palette: by the PNG standard the remaining entries
    // are opaque. With {255, 0} for four colours, only the second colour is transparent.
    if (!s.paletteAlpha.empty())
        png_set_tRNS(png, info, s.paletteAlpha.data(), int(s.paletteAlpha.size()), nullptr);
    // A grey image has a single transparent level instead of a table. It is given in the image's
    // own sample depth, and pixels of exactly that level become transparent.
    if (s.transparentGray >= 0) {
        png_color_16 c{};
        c.gray = png_uint_16(s.transparentGray);
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    // libpng's interface wants mutable row pointers, hence the const_cast. They point straight
    // into the layout's rows, so no pixel data is copied.
    for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    // png_write_image runs the Adam7 passes itself, so the caller supplies full rows for
    // interlaced and plain images alike.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An 8-bit RGB PNG of the given top-down pixels.
Bytes rgbPng(int w, int h, const std::vector<RGBQUAD>& pixels, bool interlaced = false) {
    // By position: size, colour type, depth, interlacing, then an empty palette, an empty alpha
    // list, no transparent grey, and the rows that the loop below appends.
    PngLayout s{w, h, PNG_COLOR_TYPE_RGB, 8, interlaced, {}, {}, -1, {}};
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < w; ++x) {
            const RGBQUAD p = pixels[size_t(y) * w + x];
            row.push_back(p.rgbRed);
            row.push_back(p.rgbGreen);
            row.push_back(p.rgbBlue);
        }
        s.rows.push_back(row);
    }
    return encodePng(s);
}

// Each channel depends on the position in a different way, so swapped channels, mirrored rows or
// shifted columns show up in a comparison. Pixel (2, 1) is red 40, green 30, blue 30. Larger
// images wrap in the byte: x = 13 gives 260, stored as 4.
std::vector<RGBQUAD> gradient(int w, int h) {
    std::vector<RGBQUAD> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.push_back(bgr(uint8_t(x * 20), uint8_t(y * 30), uint8_t((x + y) * 10)));
    return p;
}

// Rewrites the IHDR size of a PNG and its CRC.
void setPngSize(Bytes& png, uint32_t w, uint32_t h) {
    // PNG stores its integers with the most significant byte first.
    auto put = [&](size_t at, uint32_t v) {
        png[at] = uint8_t(v >> 24);
        png[at + 1] = uint8_t(v >> 16);
        png[at + 2] = uint8_t(v >> 8);
        png[at + 3] = uint8_t(v);
    };
    // The width is at offset 16, after the 8-byte signature, the 4-byte chunk length and the
    // 4-byte type "IHDR". The height follows at 20.
    put(16, w);
    put(20, h);
    // The checksum has to match the new size. With the old one the reader would stop at a damaged
    // header and the size checks would not be reached. The sum covers offsets 12 to 28, so its own
    // place is 29.
    put(29, uint32_t(crc32(0, png.data() + 12, 17)));  // over "IHDR" and its 13 bytes
}

// Receives the buffer that jpeg_mem_dest allocates with malloc. There is no destructor: whoever
// encodes has to call free on it after copying the bytes out.
struct JpegOut {
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

// A JPEG of |components| channels (1 grey, 3 RGB, 4 CMYK as stored) filled with one value per
// channel; quality 100.
Bytes encodeJpeg(int w, int h, int components, const uint8_t* value, bool progressive = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must live as long as the compressor that points to it. Its standard
    // handler for fatal errors ends the process, so an encoding error here would stop the whole
    // test program and not just one test.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    JpegOut out;
    // A null pointer and a size of 0 make libjpeg allocate and grow the buffer itself. The final
    // pointer and size are stored only by jpeg_finish_compress.
    jpeg_mem_dest(&c, &out.data, &out.size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    // This must be set before jpeg_set_defaults, which chooses the colour space of the file from
    // it.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    // Quality and progressive mode come after jpeg_set_defaults, because that call resets the
    // quantisation tables and the scan script.
    jpeg_set_quality(&c, 100, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * components);
    // The row is filled once and written for every line, since the picture is one flat colour.
    for (int x = 0; x < w; ++x)
        for (int k = 0; k < components; ++k) row[size_t(x) * components + k] = value[k];
    // jpeg_write_scanlines advances next_scanline, and that is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The copy comes after jpeg_finish_compress, because until then the pointer and size need not
    // describe the complete file, and before free, which gives the buffer back.
    Bytes bytes(out.data, out.data + out.size);
    free(out.data);
    return bytes;
}

// A BMP file of the given top-down pixels in the stated layout. Pixel colours of palette
// formats must be among |palette|.
struct BmpLayout {
    // Filled by position in the tests: width, height, bits, header size, compression, masks,
    // palette. A new member therefore belongs at the end.
    int width, height;  // height < 0: rows stored top-down
    int bits;
    // 12 selects the short core header, which has 16-bit sizes and 3-byte colour entries. 40, 108
    // and 124 are the longer headers, whose first 40 bytes share one layout.
    uint32_t headerSize = 40;
    // 0 is plain BI_RGB and 3 is BI_BITFIELDS, where the masks say which bits hold which channel.
    // The encoder writes the number as given and never compresses the pixels.
    uint32_t compression = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    std::vector<RGBQUAD> palette;
};

// BMP integers are little-endian. Only the low 16 bits of the value are stored.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Signed values are passed as their two's complement: a height of -2 arrives as 0xFFFFFFFE and is
// stored as FE FF FF FF.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Scales each 8-bit channel to the width of its mask and moves it into place. For 128 with mask
// 0x07E0 the shift is 5 and the maximum 63, so (128 * 63 + 127) / 255 = 32, placed as 0x0400.
uint32_t packMasked(Rgba c, const std::array<uint32_t, 4>& masks) {
    uint32_t v = 0;
    const uint8_t ch[4] = {c.r, c.g, c.b, c.a};
    for (int k = 0; k < 4; ++k) {
        const uint32_t m = masks[size_t(k)];
        // A zero mask means the format lacks that channel. It must be skipped because
        // __builtin_ctz is undefined for 0.
        if (!m) continue;
        const int shift = __builtin_ctz(m);
        const uint32_t max = m >> shift;
        // Adding 127 before dividing by 255 rounds to the nearest step instead of down, so 255
        // maps to the mask's maximum and 0 stays 0.
        v |= ((uint32_t(ch[k]) * max + 127) / 255) << shift;
    }
    return v;
}

// Builds headers, optional masks, colour table and pixel rows in one zeroed buffer. The pixels
// come top-down, whatever row order the file uses. Nothing is validated, which lets the tests
// start from a correct file and then falsify single fields.
Bytes encodeBmp(const BmpLayout& s, const std::vector<Rgba>& pixels) {
    const int h = std::abs(s.height), w = s.width;
    const bool core = s.headerSize == 12;
    // With the 40-byte header the three bit-field masks follow it as 12 extra bytes. The longer
    // headers have room for them inside, so nothing is added there.
    const size_t masksAfter = (s.headerSize == 40 && s.compression == 3) ? 12 : 0;
    // Core headers use blue, green, red entries. The others add a fourth byte per entry, left at 0
    // here.
    const size_t entry = core ? 3 : 4;
    const size_t tableAt = 14 + s.headerSize + masksAfter;
    const size_t pixelsAt = tableAt + s.palette.size() * entry;
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // = 3 words, so 12 bytes.
    const size_t stride = (size_t(w) * s.bits + 31) / 32 * 4;
    // The zero fill matters: it gives the padding and the reserved bytes their value, and the
    // palette formats below only OR bits into the rows.
    Bytes b(pixelsAt + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(pixelsAt));
    put32(b, 14, s.headerSize);
    if (core) {
        // The core header has 16-bit size fields and receives the height without its sign.
        put16(b, 18, uint32_t(w));
        put16(b, 20, uint32_t(h));
        put16(b, 22, 1);
        put16(b, 24, uint32_t(s.bits));
    } else {
        put32(b, 18, uint32_t(w));
        // A negative height is stored as it is, which marks the rows as running from top to
        // bottom.
        put32(b, 22, uint32_t(s.height));
        put16(b, 26, 1);
        put16(b, 28, uint32_t(s.bits));
        put32(b, 30, s.compression);
        // The number of colour table entries. In a BMP a 0 here means the full table for the
        // depth, for example 256 entries at 8 bits.
        put32(b, 46, uint32_t(s.palette.size()));
        // The masks start at 54 = 14 + 40 in either case: directly behind a 40-byte header, or
        // inside a longer one. The alpha mask is written only when the header is at least 56 bytes
        // long, because after the short header it would overwrite the start of the pixels.
        if (s.compression == 3 || s.compression == 6)
            for (int k = 0; k < (s.headerSize >= 56 ? 4 : 3); ++k)
                put32(b, 54 + 4 * size_t(k), s.masks[size_t(k)]);
    }
    for (size_t i = 0; i < s.palette.size(); ++i) {
        b[tableAt + i * entry] = s.palette[i].rgbBlue;
        b[tableAt + i * entry + 1] = s.palette[i].rgbGreen;
        b[tableAt + i * entry + 2] = s.palette[i].rgbRed;
    }
    for (int y = 0; y < h; ++y) {
        // Bottom-up files start with the lowest row: with a height of 2, picture row 0 goes to
        // file row 1.
        const int fileRow = s.height < 0 ? y : h - 1 - y;
        uint8_t* row = b.data() + pixelsAt + stride * fileRow;
        for (int x = 0; x < w; ++x) {
            const Rgba c = pixels[size_t(y) * w + x];
            if (s.bits <= 8) {
                // Linear search for the colour in the palette. A colour that is not there would
                // end with the index equal to the palette size, so the callers must supply pixels
                // that the palette contains.
                unsigned index = 0;
                while (index < s.palette.size() &&
                       !sameColor(s.palette[index], bgr(c.r, c.g, c.b)))
                    ++index;
                const unsigned perByte = 8 / s.bits;
                // The leftmost pixel takes the highest bits. At 4 bits, x = 0 is shifted by 4 and
                // x = 1 by 0. At 1 bit, x = 0 is shifted by 7.
                row[x / perByte] |= uint8_t(index << (8 - s.bits * (x % perByte + 1)));
            } else if (s.bits == 24) {
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            } else if (s.compression == 0 && s.bits == 32) {
                // Plain 32-bit rows store the given alpha as the fourth byte, which lets a test
                // check that the reader ignores it for this layout.
                row[4 * x] = c.b;
                row[4 * x + 1] = c.g;
                row[4 * x + 2] = c.r;
                row[4 * x + 3] = c.a;
            } else {
                // 16 bits without bit fields means 5-5-5 by definition, so those masks are used
                // for packing although they are not written to the file.
                const std::array<uint32_t, 4> m =
                    s.compression == 0 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                       : s.masks;
                const uint32_t v = packMasked(c, m);
                // Low byte first, two bytes per pixel at 16 bits and four at 32.
                for (int k = 0; k < s.bits / 8; ++k) row[(s.bits / 8) * x + k] = uint8_t(v >> 8 * k);
            }
        }
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// Files

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place with a unique suffix and creates the
        // directory, so the string has to be writable and is the real path only afterwards.
        std::string t = (fs::temp_directory_path() / "limn_io_XXXXXX").string();
        if (!mkdtemp(t.data())) ADD_FAILURE() << "mkdtemp";
        m_path = t;
    }
    ~TempDir() {
        // The error_code overloads report failures through ec instead of throwing, since an
        // exception leaving a destructor would end the program. Owner rights are added first, as a
        // directory without them could not be emptied.
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }
    // Sorted because directory iteration has no defined order. Hidden files are listed too, so a
    // leftover temporary file shows up in a comparison whatever it is called.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(m_path)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }

private:
    fs::path m_path;
};

// The stream's destructor flushes and closes the file, so it is complete when the function
// returns.
void writeBytes(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Reads the bytes without newline translation. A file that cannot be opened gives an empty string
// and no error of its own.
std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Decodes from memory with otherwise default options. The background is the colour that
// translucent pixels are blended onto, white unless a test asks for another one.
ReadResult decode(const Bytes& b, RGBQUAD background = RGBQUAD{255, 255, 255, 0}) {
    ReadOptions o;
    o.background = background;
    return readImageMemory(b.data(), b.size(), o);
}

}  // namespace

// =============================================================================================
// PNG

TEST(PngReader, EveryColourTypeAndDepth) {
    const RGBQUAD white = bgr(255, 255, 255);
    const RGBQUAD grey = bgr(128, 128, 128);  // the background of this test
    // Half-transparent black over grey: (0 * 128 + 128 * 127) / 255, rounded, is 64.
    const RGBQUAD halfOnGrey = bgr(64, 64, 64);
    struct Case {
        const char* name;
        PngLayout layout;
        std::vector<RGBQUAD> expected;
    };
    // The packed rows read as follows. 0b10110000 is eight 1-bit pixels, with 1 as white. 0xF7 is
    // the 4-bit levels 15 and 7, scaled by 17 to 255 and 119. 0x1B is the palette indices 0, 1, 2,
    // 3, where index 1 has alpha 0 and so shows the background. The 16-bit sample 0x8080 becomes
    // 128.
    std::vector<Case> cases = {
        {"rgb8",
         {2, 2, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, -1,
          {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 10, 20, 30}}},
         {bgr(255, 0, 0), bgr(0, 255, 0), bgr(0, 0, 255), bgr(10, 20, 30)}},
        {"rgba8",
         {3, 1, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, -1,
          {{255, 0, 0, 255, 0, 0, 0, 128, 9, 9, 9, 0}}},
         {bgr(255, 0, 0), halfOnGrey, grey}},
        {"grey1",
         {8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, -1, {{0b10110000}}},
         {white, bgr(0, 0, 0), white, white, bgr(0, 0, 0), bgr(0, 0, 0), bgr(0, 0, 0),
          bgr(0, 0, 0)}},
        {"grey4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, false, {}, {}, -1, {{0xF7}}},
         {white, bgr(119, 119, 119)}},
        {"grey8 with tRNS",
         {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, 50, {{50, 100}}},
         {grey, bgr(100, 100, 100)}},
        {"grey+alpha8", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, -1, {{7, 0, 0, 128}}},
         {grey, halfOnGrey}},
        {"rgb16",
         {1, 1, PNG_COLOR_TYPE_RGB, 16, false, {}, {}, -1, {{0xFF, 0xFF, 0x80, 0x80, 0, 0}}},
         {bgr(255, 128, 0)}},
        {"rgba16",
         {1, 1, PNG_COLOR_TYPE_RGBA, 16, false, {}, {}, -1, {{0, 0, 0, 0, 0, 0, 0x80, 0x80}}},
         {halfOnGrey}},
        {"palette2 with tRNS",
         {4, 1, PNG_COLOR_TYPE_PALETTE, 2, false,
          {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, {255, 0}, -1, {{0x1B}}},
         {bgr(255, 0, 0), grey, bgr(0, 0, 255), white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = encodePng(c.layout);
        // Grey is passed instead of the default white, so a reader that ignored the chosen
        // background would give different pixels.
        const ReadResult r = decode(png, grey);
        EXPECT_EQ(r.format, "png");
        expectPixels(r, c.layout.width, c.layout.height, c.expected);
        // Every case with an alpha channel or a transparent colour has a translucent pixel.
        const std::string name = c.name;
        // The expectation is derived from the case's name. A new case with transparency must
        // therefore contain "rgba", "alpha" or "tRNS" in its name, and an opaque one must not.
        const bool translucent = name.find("rgba") != std::string::npos ||
                                 name.find("alpha") != std::string::npos ||
                                 name.find("tRNS") != std::string::npos;
        EXPECT_EQ(r.mayBeTranslucent, translucent);
    }
}

TEST(PngReader, InterlacedAndOneByOne) {
    // At 9 x 7 every one of the seven Adam7 passes holds pixels, and the width is not a multiple
    // of the 8-pixel pattern. No channel wraps at this size.
    const auto pixels = gradient(9, 7);
    expectPixels(decode(rgbPng(9, 7, pixels, true)), 9, 7, pixels);
    expectPixels(decode(rgbPng(1, 1, {bgr(1, 2, 3)})), 1, 1, {bgr(1, 2, 3)});
}

TEST(PngReader, HugeHeaderIsRefusedBeforeDecoding) {
    Bytes png = rgbPng(1, 1, {bgr(0, 0, 0)});
    // The data still covers a single pixel. TooLarge instead of Damaged therefore shows that the
    // size was judged from the header, before the missing rows could be noticed.
    setPngSize(png, 100000, 100000);
    ReadResult r = decode(png);
    EXPECT_EQ(r.status, ReadStatus::TooLarge) << r.message;
    EXPECT_NE(r.message.find("100000 x 100000"), std::string::npos) << r.message;
    EXPECT_TRUE(r.image.pixels.empty());

    // One side beyond the side limit; the caller's own lower pixel limit.
    setPngSize(png, uint32_t(kMaxSide) + 1, 1);
    EXPECT_EQ(decode(png).status, ReadStatus::TooLarge);
    Bytes small = rgbPng(4, 4, gradient(4, 4));
    ReadOptions o;
    // The image has 4 * 4 = 16 pixels, so 15 refuses it and 16 lets it through: the limit is
    // inclusive.
    o.maxPixels = 15;
    EXPECT_EQ(readImageMemory(small.data(), small.size(), o).status, ReadStatus::TooLarge);
    o.maxPixels = 16;
    EXPECT_TRUE(readImageMemory(small.data(), small.size(), o).ok());

    // A width of zero is a fault of the file.
    setPngSize(png, 0, 5);
    EXPECT_EQ(decode(png).status, ReadStatus::Damaged);
}

TEST(PngReader, DamagedData) {
    const Bytes good = rgbPng(16, 16, gradient(16, 16));
    ASSERT_GT(good.size(), 60u);

    Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
    ReadResult r = decode(cut);
    EXPECT_EQ(r.status, ReadStatus::Damaged);
    EXPECT_NE(r.message.find("cut short"), std::string::npos) << r.message;

    // Just the 8-byte signature: recognised as a PNG, but with no chunk behind it.
    Bytes headerOnly(good.begin(), good.begin() + 8);
    EXPECT_EQ(decode(headerOnly).status, ReadStatus::Damaged);

    Bytes badCrc = good;
    // The IHDR checksum occupies offsets 29 to 32. The header fields themselves stay correct, so
    // only the check of the sum can find this.
    badCrc[30] ^= 0xFF;  // IHDR CRC
    EXPECT_EQ(decode(badCrc).status, ReadStatus::Damaged);

    Bytes badData = good;
    // The file ends with the 12-byte IEND chunk, and the 4 bytes before it are the checksum of the
    // last IDAT. Offset size - 20 is thus the fourth-last byte of the compressed data.
    badData[good.size() - 20] ^= 0x55;  // inside IDAT or its CRC
    EXPECT_EQ(decode(badData).status, ReadStatus::Damaged);
}

// =============================================================================================
// JPEG

TEST(JpegReader, GreyRgbCmykAndProgressive) {
    const uint8_t greyValue[1] = {100};
    // 128 is 16 * 8 pixels. The tolerance is needed because JPEG rounds in its transform even at
    // quality 100, and colour images round again when converted to and from YCbCr.
    expectPixels(decode(encodeJpeg(16, 8, 1, greyValue)), 16, 8,
                 std::vector<RGBQUAD>(128, bgr(100, 100, 100)), 2);

    const uint8_t rgb[3] = {200, 40, 90};
    // 17 x 9 is not a multiple of the 8-pixel block in either direction, so the reader has to crop
    // the padded blocks at the right and bottom edges.
    const ReadResult r = decode(encodeJpeg(17, 9, 3, rgb));
    EXPECT_EQ(r.format, "jpeg");
    expectPixels(r, 17, 9, std::vector<RGBQUAD>(17 * 9, bgr(200, 40, 90)), 3);
    expectPixels(decode(encodeJpeg(17, 9, 3, rgb, true)), 17, 9,
                 std::vector<RGBQUAD>(17 * 9, bgr(200, 40, 90)), 3);

    // libjpeg marks CMYK files as Adobe's, whose samples are stored inverted (255 = no ink).
    // No cyan, no black, full magenta and yellow: red.
    const uint8_t cmykRed[4] = {255, 0, 0, 255};
    expectPixels(decode(encodeJpeg(8, 8, 4, cmykRed)), 8, 8,
                 std::vector<RGBQUAD>(64, bgr(255, 0, 0)), 3);

    const uint8_t one[3] = {1, 2, 3};
    expectPixels(decode(encodeJpeg(1, 1, 3, one)), 1, 1, {bgr(1, 2, 3)}, 3);
}

TEST(JpegReader, DamagedAndOversized) {
    const uint8_t rgb[3] = {10, 20, 30};
    const Bytes good = encodeJpeg(32, 32, 3, rgb);

    Bytes cut(good.begin(), good.begin() + long(good.size() * 2 / 3));
    ReadResult r = decode(cut);
    EXPECT_EQ(r.status, ReadStatus::Damaged);
    EXPECT_NE(r.message.find("cut short"), std::string::npos) << r.message;

    // The start-of-image marker and the first byte of the next one: enough to be recognised as a
    // JPEG, with nothing to decode.
    Bytes marker(good.begin(), good.begin() + 3);
    EXPECT_EQ(decode(marker).status, ReadStatus::Damaged);

    // The frame header's lines and samples per line (SOF0: FF C0, length, precision, h, w).
    Bytes big = good;
    // The search starts behind the two-byte start-of-image marker. From the position found, the
    // length is at +2, the precision at +4, the height at +5 and the width at +7.
    size_t sof = 2;
    while (sof + 9 < big.size() && !(big[sof] == 0xFF && big[sof + 1] == 0xC0)) ++sof;
    // Without this check, a file that has no such marker would make setSize write beyond the
    // buffer.
    ASSERT_LT(sof + 9, big.size());
    // JPEG stores both values in two bytes, high byte first, and the height before the width.
    auto setSize = [&](unsigned w, unsigned h) {
        big[sof + 5] = uint8_t(h >> 8);
        big[sof + 6] = uint8_t(h);
        big[sof + 7] = uint8_t(w >> 8);
        big[sof + 8] = uint8_t(w);
    };
    // 20000 * 20000 is 400,000,000 pixels, and 2^28 is 268,435,456.
    setSize(20000, 20000);  // within libjpeg's limit, beyond 2^28 pixels
    r = decode(big);
    EXPECT_EQ(r.status, ReadStatus::TooLarge) << r.message;
    setSize(65535, 65535);  // beyond libjpeg's own limit of 65500
    r = decode(big);
    EXPECT_EQ(r.status, ReadStatus::TooLarge) << r.message;
}

// A JPEG with detail in every block (a gradient), so that its scan holds real entropy-coded
// data; |rows| rows of |w| pixels.
Bytes gradientJpeg(int w, int rows, bool progressive = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    JpegOut out;
    jpeg_mem_dest(&c, &out.data, &out.size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(rows);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
        // The line number enters the colours, so unlike in encodeJpeg the row has to be refilled
        // for every line.
        const unsigned y = c.next_scanline;
        for (int x = 0; x < w; ++x) {
            // The products wrap in the byte on purpose: the jumps, together with the x ^ y
            // pattern, give the blocks varied content to encode.
            row[size_t(x) * 3 + 0] = uint8_t(x * 7 + y * 3);
            row[size_t(x) * 3 + 1] = uint8_t((x ^ y) * 5);
            row[size_t(x) * 3 + 2] = uint8_t(y * 11);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out.data, out.data + out.size);
    free(out.data);
    return bytes;
}

// Offset of the first marker FF |code| after the start of image, or npos.
size_t findMarker(const Bytes& b, uint8_t code) {
    // Starts behind the two-byte start-of-image marker. The bound is written as i + 1 < size so
    // that an empty or very short vector ends the loop at once instead of wrapping below zero. It
    // compares bytes without walking the segments, so it returns the first match wherever that
    // lies.
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    return std::string::npos;
}

TEST(JpegReader, DamageWarningsAreDamageUnlessLenient) {
    const Bytes good = gradientJpeg(64, 64);
    ASSERT_TRUE(decode(good).ok());
    const size_t sos = findMarker(good, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    // The two bytes after the marker give the segment length, counting themselves, so the coded
    // data starts at the marker plus 2 plus that length. For three components the length is 12 and
    // the data starts 14 bytes after the marker.
    const size_t scan = sos + 2 + (size_t(good[sos + 2]) << 8 | good[sos + 3]);

    // Corrupt entropy-coded data: a stray marker in the middle of the scan (libjpeg-turbo warns
    // and fills the rest of the image); cut short after half the scan (it warns and pads with
    // grey); both in the baseline and the progressive decoder.
    Bytes marker = good;
    // Half-way into the coded data, so the headers stay valid and the decoder has already produced
    // rows when it meets the damage.
    const size_t mid = scan + (good.size() - scan) / 2;
    marker[mid] = 0xFF;
    marker[mid + 1] = 0xD0 + 3;  // RST3 where none is expected
    Bytes huffman = good;  // all-one bits (stuffed 0xFF bytes): no Huffman table has that code
    // Each FF 00 pair stands for one data byte 0xFF. Four pairs give 32 one bits in a row, while a
    // JPEG Huffman code has at most 16, so the decoder meets a full-length run of ones wherever
    // its current code began.
    for (size_t i = 0; i < 8; i += 2) {
        huffman[mid + i] = 0xFF;
        huffman[mid + i + 1] = 0x00;
    }
    Bytes cut(good.begin(), good.begin() + long(scan + (good.size() - scan) / 2));
    const Bytes progressive = gradientJpeg(64, 64, true);
    Bytes progressiveCut(progressive.begin(), progressive.begin() + long(progressive.size() * 3 / 4));

    struct Case {
        const char* name;
        // Points to the local vectors above and copies nothing, so they must outlive the table.
        const Bytes* file;
        const char* inMessage;
    };
    const Case cases[] = {
        {"stray marker", &marker, "Corrupt JPEG data"},
        {"bad Huffman code", &huffman, "bad Huffman code"},
        {"cut short", &cut, "cut short"},
        {"progressive cut short", &progressiveCut, "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = decode(*c.file);
        EXPECT_EQ(r.status, ReadStatus::Damaged) << r.message;
        EXPECT_NE(r.message.find(c.inMessage), std::string::npos) << r.message;
        EXPECT_TRUE(r.image.pixels.empty());
        // A refusal speaks through status and message only. The warning is kept for images that
        // were accepted in spite of damage.
        EXPECT_TRUE(r.warning.empty());

        ReadOptions lenient;
        lenient.lenient = true;
        r = readImageMemory(c.file->data(), c.file->size(), lenient);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.image.pixels.size(), 64u * 64u);
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(r.warning.rfind("damaged JPEG: ", 0), 0u) << r.warning;
    }
    ReadOptions lenient;
    lenient.lenient = true;
    // Lenient mode by itself must not produce a warning: an undamaged file stays without one.
    EXPECT_TRUE(readImageMemory(good.data(), good.size(), lenient).warning.empty());
}

TEST(JpegReader, HeaderClaimingMoreThanTheDataHolds) {
    // A small JPEG whose frame header claims 16384 x 16384 (within the pixel limit): its data
    // covers a sliver of that, so it is refused before 1 GiB of pixels is allocated and decoded.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        Bytes bomb = gradientJpeg(64, 64, progressive);
        // Progressive files have their frame header under marker C2, baseline files under C0. The
        // fields behind it are laid out alike.
        const size_t sof = findMarker(bomb, progressive ? 0xC2 : 0xC0);
        ASSERT_NE(sof, std::string::npos);
        bomb[sof + 5] = 0x40;  // lines 16384
        bomb[sof + 6] = 0x00;
        bomb[sof + 7] = 0x40;  // samples per line 16384
        bomb[sof + 8] = 0x00;
        // The time is measured because the status alone would not reveal that 2^28 pixels had
        // first been decoded and filled in.
        const auto start = std::chrono::steady_clock::now();
        const ReadResult r = decode(bomb);
        EXPECT_EQ(r.status, ReadStatus::Damaged) << r.message;
        EXPECT_NE(r.message.find("16384 x 16384 pixels cannot come from " +
                                 std::to_string(bomb.size()) + " bytes"),
                  std::string::npos)
            << r.message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // The floor is far below what any encoder writes: a flat grey 2048 x 2048 picture, every
    // block the cheapest it can be, still reads.
    const uint8_t grey[1] = {128};
    // This guards the other side of the plausibility check: flat content compresses about as far
    // as baseline JPEG can, and a bound set too high would refuse such a valid file.
    const Bytes flat = encodeJpeg(2048, 2048, 1, grey);
    const ReadResult r = decode(flat);
    EXPECT_TRUE(r.ok()) << r.message << " (" << flat.size() << " bytes)";
}

TEST(JpegReader, TwelveBitSamplesAreUnsupported) {
    Bytes twelve = gradientJpeg(16, 16);
    const size_t sof = findMarker(twelve, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // Only header bytes are changed, the coded data stays 8-bit. The reader therefore has to
    // refuse from the precision field. The marker is changed as well because baseline, C0, permits
    // 8 bits only.
    twelve[sof + 4] = 12;  // sample precision
    twelve[sof + 1] = 0xC1;  // extended sequential, the process that allows 12 bits
    const ReadResult r = decode(twelve);
    EXPECT_EQ(r.status, ReadStatus::Unsupported) << r.message;
    EXPECT_NE(r.message.find("unsupported JPEG"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("12"), std::string::npos) << r.message;
}

// =============================================================================================
// BMP

TEST(BmpReader, EveryLayout) {
    // 3 x 2 picture, top-down: red, green, blue / white, black, grey.
    const std::vector<Rgba> px = {{255, 0, 0, 255},     {0, 255, 0, 255}, {0, 0, 255, 255},
                                  {255, 255, 255, 255}, {0, 0, 0, 255},   {128, 128, 128, 255}};
    const std::vector<RGBQUAD> want = {bgr(255, 0, 0),     bgr(0, 255, 0), bgr(0, 0, 255),
                                       bgr(255, 255, 255), bgr(0, 0, 0),   bgr(128, 128, 128)};
    // The same six colours serve as palette and as expected result, so in the palette cases pixel
    // n is stored as index n.
    const std::vector<RGBQUAD> six = want;
    // 1 bit: black and white only.
    const std::vector<Rgba> bw = {{0, 0, 0, 255},       {255, 255, 255, 255}, {0, 0, 0, 255},
                                  {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    const std::vector<RGBQUAD> bwWant = {bgr(0, 0, 0),       bgr(255, 255, 255), bgr(0, 0, 0),
                                         bgr(255, 255, 255), bgr(255, 255, 255), bgr(0, 0, 0)};
    // 16 bits keep 5 bits per channel: grey 128 becomes 16 / 31, read back as 132.
    std::vector<RGBQUAD> want555 = want;
    // Packing gives (128 * 31 + 127) / 255 = 16, and expanding 16 * 255 / 31 = 131.6 rounds to
    // 132. The pure colours consist of 0 and 255 and survive unchanged.
    want555[5] = bgr(132, 132, 132);
    std::vector<RGBQUAD> want565 = want555;
    // Only green differs from 5-5-5: 128 packs to 32 of 63, and 32 * 255 / 63 = 129.5 rounds to
    // 130.
    want565[5] = bgr(132, 130, 132);  // green has 6 bits: 32 / 63

    struct Case {
        const char* name;
        BmpLayout layout;
        // References to the vectors above, shared by the cases without copying. Those vectors must
        // outlive the table.
        const std::vector<Rgba>& in;
        const std::vector<RGBQUAD>& expected;
    };
    // The three-pixel width leaves unused bits or padding in the 1, 4, 8, 16 and 24-bit rows. "32
    // bits fields" puts red in the lowest byte, the reverse of the plain layout, so it passes only
    // if the masks are followed. The top-down cases use a negative height and expect the same
    // picture.
    const std::vector<Case> cases = {
        {"1 bit", {3, 2, 1, 40, 0, {}, {bgr(0, 0, 0), bgr(255, 255, 255)}}, bw, bwWant},
        {"4 bits", {3, 2, 4, 40, 0, {}, six}, px, want},
        {"8 bits", {3, 2, 8, 40, 0, {}, six}, px, want},
        {"8 bits top-down", {3, -2, 8, 40, 0, {}, six}, px, want},
        {"24 bits", {3, 2, 24, 40, 0, {}, {}}, px, want},
        {"24 bits top-down", {3, -2, 24, 40, 0, {}, {}}, px, want},
        {"24 bits core header", {3, 2, 24, 12, 0, {}, {}}, px, want},
        {"8 bits core header", {3, 2, 8, 12, 0, {}, six}, px, want},
        {"32 bits", {3, 2, 32, 40, 0, {}, {}}, px, want},
        {"16 bits 5-5-5", {3, 2, 16, 40, 0, {}, {}}, px, want555},
        {"16 bits 5-6-5", {3, 2, 16, 40, 3, {0xF800, 0x07E0, 0x001F, 0}, {}}, px, want565},
        {"32 bits fields", {3, 2, 32, 40, 3, {0xFF, 0xFF00, 0xFF0000, 0}, {}}, px, want},
        {"32 bits V4", {3, -2, 32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}}, px, want},
        {"32 bits V5", {3, 2, 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}}, px, want},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = decode(encodeBmp(c.layout, c.in));
        EXPECT_EQ(r.format, "bmp");
        expectPixels(r, c.layout.width, std::abs(c.layout.height), c.expected);
    }
}

TEST(BmpReader, AlphaChannel) {
    // The alpha mask in the header is what makes the fourth byte count. Black with alpha 128 over
    // the default white keeps 127 of 255, hence the expected 127.
    const BmpLayout v5{2, 1, 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}};
    // Half-transparent black over white, and a transparent pixel.
    expectPixels(decode(encodeBmp(v5, {{0, 0, 0, 128}, {9, 9, 9, 0}})), 2, 1,
                 {bgr(127, 127, 127), bgr(255, 255, 255)});
    // Alpha zero everywhere: a writer that fills the mask but not the channel; opaque.
    expectPixels(decode(encodeBmp(v5, {{10, 20, 30, 0}, {40, 50, 60, 0}})), 2, 1,
                 {bgr(10, 20, 30), bgr(40, 50, 60)});
    // 32 bits BI_RGB: the fourth byte is not alpha.
    const BmpLayout plain{2, 1, 32, 40, 0, {}, {}};
    // The fourth bytes are 0 and 7. Neither may blend the colour with the background or turn up in
    // the reserved byte of the result.
    expectPixels(decode(encodeBmp(plain, {{10, 20, 30, 0}, {40, 50, 60, 7}})), 2, 1,
                 {bgr(10, 20, 30), bgr(40, 50, 60)});
}

TEST(BmpReader, LyingHeaders) {
    const std::vector<Rgba> px(4, Rgba{1, 2, 3, 255});
    // Two rows of 8 bytes behind 54 bytes of headers, 70 bytes in all. The cases below falsify one
    // field or cut this file. It is first checked to be readable, so that each failure comes from
    // the edit.
    const Bytes good = encodeBmp({2, 2, 24, 40, 0, {}, {}}, px);
    ASSERT_TRUE(decode(good).ok());
    const Bytes paletted = encodeBmp({2, 2, 8, 40, 0, {}, {bgr(1, 2, 3)}}, px);
    ASSERT_TRUE(decode(paletted).ok());

    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        ReadStatus expected;
        const Bytes* base;
    };
    // Offsets edited: 10 pixel data, 14 header size, 18 width, 22 height, 28 bits, 30 compression,
    // 46 colour count. Claiming 3 rows needs 24 bytes where 16 exist. A colour count of 0 at 8
    // bits means 256 entries, and the cut file has room for two. INT32_MIN has no positive
    // counterpart in 32 bits, so a reader cannot simply negate it.
    const std::vector<Case> cases = {
        {"offset beyond the end", [](Bytes& b) { put32(b, 10, 0xFFFFFF00u); },
         ReadStatus::Damaged, &good},
        {"offset inside the header", [](Bytes& b) { put32(b, 10, 20); }, ReadStatus::Damaged,
         &good},
        {"header size beyond the file", [](Bytes& b) { put32(b, 14, 0x7FFFFFF0u); },
         ReadStatus::Damaged, &good},
        {"unknown header size", [](Bytes& b) { put32(b, 14, 44); }, ReadStatus::Unsupported,
         &good},
        {"header size 124 beyond the file",
         [](Bytes& b) { put32(b, 14, 124); b.resize(60); }, ReadStatus::Damaged, &good},
        {"height larger than the data", [](Bytes& b) { put32(b, 22, 3); }, ReadStatus::Damaged,
         &good},
        {"width zero", [](Bytes& b) { put32(b, 18, 0); }, ReadStatus::Damaged, &good},
        {"width negative", [](Bytes& b) { put32(b, 18, 0xFFFFFFFEu); }, ReadStatus::Damaged,
         &good},
        {"height INT32_MIN", [](Bytes& b) { put32(b, 22, 0x80000000u); }, ReadStatus::TooLarge,
         &good},
        {"100000 x 100000",
         [](Bytes& b) {
             put32(b, 18, 100000);
             put32(b, 22, 100000);
         },
         ReadStatus::TooLarge, &good},
        {"colour table beyond the end", [](Bytes& b) { put32(b, 46, 0); b.resize(14 + 40 + 8); },
         ReadStatus::Damaged, &paletted},
        {"bits per pixel 7", [](Bytes& b) { put16(b, 28, 7); }, ReadStatus::Unsupported, &good},
        {"run-length compressed", [](Bytes& b) { put32(b, 30, 1); }, ReadStatus::Unsupported,
         &good},
        {"bit fields on 24 bits", [](Bytes& b) { put32(b, 30, 3); }, ReadStatus::Damaged, &good},
        {"cut in the file header", [](Bytes& b) { b.resize(10); }, ReadStatus::Damaged, &good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so the changes do not add up and the base files stay
        // valid.
        Bytes b = *c.base;
        c.edit(b);
        const ReadResult r = decode(b);
        EXPECT_EQ(r.status, c.expected) << r.message;
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(r.image.pixels.empty());
    }

    Bytes negative = good;
    // 0xFFFFFFFE is -2 as a signed number. Read as unsigned it would look like a huge width, so
    // the message shows that the sign was recognised.
    put32(negative, 18, 0xFFFFFFFEu);
    EXPECT_NE(decode(negative).message.find("negative width"), std::string::npos)
        << decode(negative).message;

    // Colour-table indices beyond the table give black; missing last-row padding is fine.
    Bytes shortTable = encodeBmp({2, 1, 8, 40, 0, {}, {bgr(9, 9, 9)}}, {{9, 9, 9, 255}, {9, 9, 9, 255}});
    // The single row is four bytes: two indices and two of padding. The third byte from the end is
    // the second pixel, and the resize below then removes just the padding.
    shortTable[shortTable.size() - 3] = 5;  // second pixel: index 5 of a 1-entry table
    shortTable.resize(shortTable.size() - 2);
    expectPixels(decode(shortTable), 2, 1, {bgr(9, 9, 9), bgr(0, 0, 0)});
}

// =============================================================================================
// Reading files

TEST(ReadImage, HostileFiles) {
    TempDir dir;
    writeBytes(dir.file("empty.png"), {});
    writeBytes(dir.file("text.png"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    const Bytes png = rgbPng(4, 4, gradient(4, 4));
    // The last 12 bytes are the IEND chunk, so cutting 10 leaves all the image data in place. The
    // file still has to be reported as damaged.
    writeBytes(dir.file("truncated.png"), Bytes(png.begin(), png.begin() + long(png.size()) - 10));
    Bytes huge = png;
    setPngSize(huge, 100000, 100000);
    writeBytes(dir.file("huge.png"), huge);
    writeBytes(dir.file("really_png.bmp"), png);  // the signature decides, not the name
    writeBytes(dir.file("one.png"), rgbPng(1, 1, {bgr(7, 8, 9)}));
    fs::create_directory(dir.file("folder.png"));

    struct Case {
        const char* file;
        ReadStatus status;
        const char* inMessage;
    };
    const Case cases[] = {
        {"missing.png", ReadStatus::NotFound, "no such file"},
        {"folder.png", ReadStatus::Unreadable, "directory"},
        {"empty.png", ReadStatus::NotAnImage, "empty"},
        {"text.png", ReadStatus::NotAnImage, "not a PNG, JPEG, BMP, GIF, TIFF, WebP or PNM"},
        {"truncated.png", ReadStatus::Damaged, "damaged PNG"},
        {"huge.png", ReadStatus::TooLarge, "exceeds"},
        {"really_png.bmp", ReadStatus::Ok, ""},
        {"one.png", ReadStatus::Ok, ""},
        {"missing_dir/x.png", ReadStatus::NotFound, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ReadResult r = readImage(dir.file(c.file));
        EXPECT_EQ(r.status, c.status) << r.message;
        EXPECT_NE(r.message.find(c.inMessage), std::string::npos) << r.message;
        if (r.ok()) {
            EXPECT_FALSE(r.image.pixels.empty());
        }
    }
    // Uses the overload that takes the background directly. The pixel is opaque, so a black
    // background must not change it.
    const ReadResult one = readImage(dir.file("one.png"), RGBQUAD{0, 0, 0, 0});
    expectPixels(one, 1, 1, {bgr(7, 8, 9)});
}

TEST(ReadImage, EndlessAndHugeInputsStopEarly) {
    // Devices and junk are refused on their first bytes, however much more they would give.
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        // Neither device ever ends, so the time limit shows that the reader did not go on reading
        // to find out what it has.
        const auto start = std::chrono::steady_clock::now();
        const ReadResult r = readImage(device);
        EXPECT_EQ(r.status, ReadStatus::NotAnImage) << r.message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // Files of more than 2 GiB (sparse, so that the test writes nothing): junk is not an image,
    // a PNG signature in front makes it too large; neither is read.
    TempDir dir;
    for (bool png : {false, true}) {
        SCOPED_TRACE(png ? "PNG signature" : "junk");
        const std::string path = dir.file(png ? "big.png" : "junk.bin");
        {
            // The inner block closes the stream before the file is resized, so no buffered bytes
            // are written afterwards.
            std::ofstream f(path, std::ios::binary);
            if (png) f.write("\x89PNG\r\n\x1a\n", 8);
        }
        // One byte over the limit. Growing a file this way leaves a hole that occupies no disk
        // space on file systems with sparse files.
        fs::resize_file(path, uintmax_t(kMaxFileBytes) + 1);
        const ReadResult r = readImage(path);
        EXPECT_EQ(r.status, png ? ReadStatus::TooLarge : ReadStatus::NotAnImage) << r.message;
    }

    // A stream that starts like a PNG and never ends: read up to the caller's limit and no
    // further (the writer sees the pipe closed).
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // By default, writing to a pipe nobody reads kills the process. With the signal ignored, write
    // returns -1 instead, which is what ends the writer's loop. The setting stays in force for the
    // rest of the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The thread owns the write end and closes it. The signature goes out with the first 64 KiB
    // chunk only and is then overwritten with zeros, so the stream looks like a PNG once and
    // continues as junk.
    std::thread writer([fd = fds[1]] {
        std::vector<char> chunk(1 << 16, 0);
        std::memcpy(chunk.data(), "\x89PNG\r\n\x1a\n", 8);
        while (::write(fd, chunk.data(), chunk.size()) > 0) std::fill_n(chunk.data(), 8, 0);
        ::close(fd);
    });
    ReadOptions o;
    o.maxFileBytes = 4 << 20;
    const ReadResult r = readImage("/dev/fd/" + std::to_string(fds[0]), o);
    ::close(fds[0]);
    // The join has to come after the read end is closed. Until then the writer may be blocked in
    // write on a full pipe, and the test would hang.
    writer.join();
    EXPECT_EQ(r.status, ReadStatus::TooLarge) << r.message;
    EXPECT_NE(r.message.find(std::to_string(4 << 20)), std::string::npos) << r.message;

    // Through a pipe, an ordinary image reads like a file.
    const Bytes small = rgbPng(5, 3, gradient(5, 3));
    ASSERT_EQ(::pipe(fds), 0);
    // Everything is written before anyone reads, in the same thread. That works because this tiny
    // file fits into the pipe's buffer; a large one would block here. The write end is closed
    // afterwards so that the reader sees the end of the data.
    ASSERT_EQ(::write(fds[1], small.data(), small.size()), ssize_t(small.size()));
    ::close(fds[1]);
    const ReadResult piped = readImage("/dev/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);
    expectPixels(piped, 5, 3, gradient(5, 3));

    // "-" is the standard input.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], small.data(), small.size()), ssize_t(small.size()));
    ::close(fds[1]);
    // Keeps a duplicate of the real standard input while descriptor 0 is replaced by the pipe, so
    // that it can be put back for the tests that follow.
    const int savedIn = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    const ReadResult fromStdin = readImage("-");
    ::dup2(savedIn, 0);
    ::close(savedIn);
    expectPixels(fromStdin, 5, 3, gradient(5, 3));
}

TEST(ReadImage, PlatformBitmap) {
    Image image;
    image.width = 3;
    image.height = 2;
    image.pixels = gradient(3, 2);
    for (bool bottomUp : {false, true}) {
        BitmapPtr bitmap = createBitmap(image, bottomUp);
        ASSERT_TRUE(bitmap);
        BITMAP d{};
        // GetObjectA returns the number of bytes it filled in, so this also confirms that the
        // handle is a bitmap.
        ASSERT_EQ(GetObjectA(bitmap.get(), sizeof d, &d), int(sizeof d));
        EXPECT_EQ(d.bmWidth, 3);
        EXPECT_EQ(d.bmHeight, 2);
        EXPECT_EQ(d.bmBitsPixel, 32);
        // The flag doubles as the row index: with two rows the top one is row 0 in memory for a
        // top-down bitmap and row 1 for a bottom-up one. This holds only for a height of 2.
        const auto* top = reinterpret_cast<const RGBQUAD*>(limn_dib_row(bitmap.get(), bottomUp));
        EXPECT_TRUE(sameColor(top[2], image.pixels[2]));  // the top row, as seen
    }
    EXPECT_FALSE(createBitmap(Image{}));
}

// Every prefix and a series of single-byte corruptions of valid files either decode to a
// consistent image or fail with a message: no crash, no read out of bounds (under ASan).
TEST(ReadImage, CorruptedInputsNeverCrash) {
    const uint8_t rgb[3] = {30, 60, 90};
    const std::vector<Rgba> px(5 * 3, Rgba{1, 2, 3, 255});
    const std::vector<Bytes> files = {
        rgbPng(7, 5, gradient(7, 5), true),
        encodePng({4, 1, PNG_COLOR_TYPE_PALETTE, 2, false,
                   {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, {255, 0}, -1, {{0x1B}}}),
        encodeJpeg(12, 10, 3, rgb, true),
        encodeBmp({5, 3, 4, 40, 0, {}, {bgr(1, 2, 3)}}, px),
        encodeBmp({5, -3, 16, 124, 3, {0xF800, 0x07E0, 0x001F, 0}, {}}, px),
    };
    // A fixed seed makes every run try the same corruptions, so a failure can be repeated. The
    // generator relies on unsigned arithmetic wrapping at 2^32.
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    for (const Bytes& f : files) {
        // Files shorter than 97 bytes are cut at every length. Longer ones are sampled to save
        // time: 500 bytes give a step of 1 + 5 = 6. The first prefix is empty.
        for (size_t n = 0; n <= f.size(); n += 1 + f.size() / 97) {
            const ReadResult r = readImageMemory(f.data(), n);
            if (r.ok())
                EXPECT_EQ(r.image.pixels.size(), size_t(r.image.width) * r.image.height);
            else
                EXPECT_FALSE(r.message.empty());
        }
        for (int k = 0; k < 300; ++k) {
            Bytes b = f;
            // The mask lies between 1 and 255 and never is 0, so the byte really changes.
            b[next() % b.size()] ^= uint8_t(1 + next() % 255);
            // Every third round also overwrites a byte with an arbitrary value, so that damage in
            // two places is tried as well.
            if (k % 3 == 0) b[next() % b.size()] = uint8_t(next() >> 24);
            const ReadResult r = readImageMemory(b.data(), b.size());
            if (r.ok())
                EXPECT_EQ(r.image.pixels.size(), size_t(r.image.width) * r.image.height);
            else
                EXPECT_FALSE(r.message.empty());
        }
    }
}

// =============================================================================================
// Writers

namespace {

// Adds a record with a square outline through the pixel centres of [x0, x1] x [y0, y1]
// (stored coordinates: pixel + 1) as 4 straight cubic segments.
void setSquare(QvCtree* r, uint32_t color, double x0, double y0, double x1, double y1,
               int isFrame = 0) {
    static unsigned char dirs[4] = {0, 1, 2, 3};
    // The start position is y * 10 + x, for a fixed image width of 10: (1, 1) becomes 11. The four
    // steps give the record a count of 4, independent of how large the square is.
    r->init(dirs, 4, int(y0) * 10 + int(x0), 10);
    r->color = color;
    r->isFrame = isFrame;
    const QvCtreePoint corners[5] = {{x0 + 1, y0 + 1}, {x1 + 1, y0 + 1}, {x1 + 1, y1 + 1},
                                     {x0 + 1, y1 + 1}, {x0 + 1, y0 + 1}};
    // 13 points are one start point plus three for each of the four segments. ASSERT returns from
    // this helper only, leaving the record without points if the allocation fails.
    ASSERT_TRUE(r->newBezier(13));
    r->bezierCount = 13;
    // The control points sit at one third and two thirds of each side, which makes the cubic a
    // straight line. A side from 1 to 10 has them at 4 and 7. Each segment writes its start, and
    // the next one supplies its end.
    for (int s = 0; s < 4; ++s) {
        const QvCtreePoint a = corners[s], b = corners[s + 1];
        r->points[3 * s] = a;
        r->points[3 * s + 1] = {a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3};
        r->points[3 * s + 2] = {a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3};
    }
    // The last point is an exact copy of the first corner, so the outline is closed without any
    // rounding difference.
    r->points[12] = corners[4];
}

// Lets unique_ptr release the whole tree through the library's own function, also when an ASSERT
// leaves a test early.
struct TreeDeleter {
    void operator()(QvCtree* t) const { qvctr_deleteQvCtree(t); }
};
using TreePtr = std::unique_ptr<QvCtree, TreeDeleter>;

// root (white, whole 10 x 8 image)
//   A (red frame) holding A1 (green)
//   B (no points: skipped)
//   C (blue)
TreePtr sampleTree() {
    TreePtr root(qvctr_newQvCtree());
    setSquare(root.get(), 0xFFFFFF, 0, 0, 9, 7);
    // addTail appends a link with a new record and returns the link. The record belongs to the
    // root's tree, so the plain pointer is only for filling it in and must not be deleted.
    QvCtree* a = root->addTail()->tree;
    setSquare(a, 0xFF0000, 1, 1, 5, 5, 1);
    setSquare(a->addTail()->tree, 0x00FF00, 2, 2, 3, 3);
    QvCtree* b = root->addTail()->tree;
    b->color = 0x123456;
    // The uneven right edge gives coordinates with many decimals, which the tests use to tell
    // SVG's rounding from JSON's full values.
    setSquare(root->addTail()->tree, 0x0000FF, 7, 1, 8.333333, 2);
    return root;
}

// Checks that every tag is closed in order and that the root element is <svg>. Enough to catch
// an unbalanced or truncated document; the renderer in the end-to-end tests reads the rest.
::testing::AssertionResult wellFormed(const std::string& xml) {
    std::vector<std::string> open;
    size_t i = 0;
    bool sawRoot = false;
    while ((i = xml.find('<', i)) != std::string::npos) {
        const size_t end = xml.find('>', i);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "unclosed tag";
        const std::string tag = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        // The XML declaration is neither opened nor closed, so it is passed over.
        if (tag[0] == '?') continue;
        // An odd number of quotes also reveals a ">" inside an attribute value, since the tag
        // would then have been cut off too early.
        if (std::count(tag.begin(), tag.end(), '"') % 2)
            return ::testing::AssertionFailure() << "unbalanced quotes in <" << tag << ">";
        // A closing tag has to match the innermost open element; merely having been opened
        // somewhere is not enough.
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return ::testing::AssertionFailure() << "unexpected </" << tag.substr(1) << ">";
            open.pop_back();
            continue;
        }
        const std::string name = tag.substr(0, tag.find_first_of(" /"));
        if (!sawRoot && name != "svg") return ::testing::AssertionFailure() << "root " << name;
        // Once the root is closed the stack is empty again, and any further element would be a
        // second root.
        if (sawRoot && open.empty()) return ::testing::AssertionFailure() << "second root";
        sawRoot = true;
        // Self-closing elements such as <rect .../> have no closing tag to wait for, so they are
        // not put on the stack.
        if (tag.back() != '/') open.push_back(name);
    }
    if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> not closed";
    return ::testing::AssertionSuccess();
}

// The values of every attribute written as |prefix| + value + '"', e.g. prefix "<path fill=\"".
std::vector<std::string> values(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    // The search continues behind the last prefix found. The prefix should contain the blank
    // before the attribute name, as in " d=\"", or it would also match the end of longer names.
    for (size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p)) {
        p += prefix.size();
        const size_t end = text.find('"', p);
        out.push_back(text.substr(p, end - p));
    }
    return out;
}

// Path data as the writer makes it: "M x y C" and coordinates, "Z", numbers of at most two
// decimals.
bool plainPathData(const std::string& d) {
    if (d.size() < 3 || d.front() != 'M' || d.back() != 'Z') return false;
    // The permitted characters leave out "e", "n" and "i", so exponents, nan and inf are rejected
    // as well as other path commands.
    if (d.find_first_not_of("0123456789.- MCZ") != std::string::npos) return false;
    // Looks for a decimal point followed by three digits. The cast matters because isdigit is
    // undefined for negative char values.
    for (size_t p = d.find('.'); p != std::string::npos; p = d.find('.', p + 1))
        if (p + 3 < d.size() && std::isdigit(uint8_t(d[p + 1])) &&
            std::isdigit(uint8_t(d[p + 2])) && std::isdigit(uint8_t(d[p + 3])))
            return false;
    return true;
}

std::string svgOf(const QvCtree* tree, int w, int h, const SvgOptions& o = {}) {
    std::ostringstream s;
    // EXPECT does not return, so a failed write is recorded and the text produced so far still
    // reaches the caller's messages.
    EXPECT_TRUE(writeSvg(s, tree, w, h, o));
    return s.str();
}

}  // namespace

TEST(SvgWriter, DocumentOrderColoursAndCoordinates) {
    TreePtr tree = sampleTree();
    const std::string svg = svgOf(tree.get(), 10, 8);
    EXPECT_TRUE(wellFormed(svg)) << svg;
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"10\" "
                       "height=\"8\" viewBox=\"0 0 10 8\">"),
              std::string::npos)
        << svg;
    // The root's colour under everything, then the paths in pre-order; B has no points.
    EXPECT_NE(svg.find("<rect width=\"10\" height=\"8\" fill=\"#ffffff\"/>"), std::string::npos);
    // Five records give four colours, because the one without points is left out. The list also
    // proves the order: a record comes before its holes, and the holes before the next sibling.
    EXPECT_EQ(values(svg, "<path fill=\""),
              (std::vector<std::string>{"#ffffff", "#ff0000", "#00ff00", "#0000ff"}));
    EXPECT_EQ(values(svg, " stroke=\""),
              (std::vector<std::string>{"#ffffff", "#ff0000", "#00ff00", "#0000ff"}));
    EXPECT_NE(svg.find("<g stroke-width=\"0.7\" stroke-linejoin=\"round\">"), std::string::npos);
    // Stored (x + 1, y + 1) pixel centres land on (x + 0.5, y + 0.5) of the canvas.
    EXPECT_NE(svg.find("d=\"M0.5 0.5C3.5 0.5 6.5 0.5 9.5 0.5 "), std::string::npos) << svg;
    // The stored side runs from 8 to 9.333333. Its thirds are 8.444444 and 8.888889, and taking
    // off 0.5 and rounding gives 7.94, 8.39 and 8.83.
    EXPECT_NE(svg.find("d=\"M7.5 1.5C7.94 1.5 8.39 1.5 8.83 1.5 "), std::string::npos) << svg;
    // Every number of the path data has at most two decimals.
    for (const std::string& d : values(svg, " d=\"")) {
        // One command letter serves all the curves of an outline; the later segments follow as
        // bare coordinates.
        EXPECT_EQ(std::count(d.begin(), d.end(), 'C'), 1);
        EXPECT_TRUE(plainPathData(d)) << d;
    }
}

// A frame at the root has no colour of its own (nothing holds it to inherit from), nor have the
// frames nested in it through frames only: they are not painted, and the canvas takes the
// colour of the root's longest direct hole that is not a frame.
TEST(SvgWriter, ColourlessRootFrame) {
    TreePtr root(qvctr_newQvCtree());
    setSquare(root.get(), 0x000000, 0, 0, 9, 9, 1);
    QvCtree* inner = root->addTail()->tree;
    setSquare(inner, 0x000000, 1, 1, 8, 8, 1);
    // A coloured record below two frames is still painted. Being nested, it does not take part in
    // choosing the canvas colour.
    setSquare(inner->addTail()->tree, 0xAA0000, 2, 2, 3, 3);
    setSquare(root->addTail()->tree, 0x00BB00, 5, 0, 6, 1);  // 4 steps
    QvCtree* longest = root->addTail()->tree;
    setSquare(longest, 0x0000CC, 0, 5, 9, 9);
    std::vector<unsigned char> steps40(40, 0);
    // The second init raises the step count to 40 against 4 for the green sibling, so length is
    // measured in steps. The points set earlier must survive it, as the record is expected to be
    // painted below.
    ASSERT_TRUE(longest->init(steps40.data(), 40, longest->startPos, 10));
    const std::string svg = svgOf(root.get(), 10, 10);
    EXPECT_TRUE(wellFormed(svg));
    EXPECT_NE(svg.find("<rect width=\"10\" height=\"10\" fill=\"#0000cc\"/>"), std::string::npos)
        << svg;
    EXPECT_EQ(values(svg, "<path fill=\""),
              (std::vector<std::string>{"#aa0000", "#00bb00", "#0000cc"}));

    // Only frames under the root: no canvas colour to be had, no rectangle.
    TreePtr bare(qvctr_newQvCtree());
    setSquare(bare.get(), 0x000000, 0, 0, 9, 9, 1);
    setSquare(bare->addTail()->tree, 0x000000, 1, 1, 8, 8, 1);
    const std::string empty = svgOf(bare.get(), 10, 10);
    EXPECT_TRUE(wellFormed(empty));
    EXPECT_EQ(empty.find("<rect"), std::string::npos);
    EXPECT_EQ(empty.find("<path"), std::string::npos);
}

TEST(SvgWriter, Options) {
    TreePtr tree = sampleTree();
    SvgOptions plain;
    plain.backgroundRect = false;
    // A width of 0 drops every stroke attribute, including the group's, and does not write a zero.
    plain.strokeWidth = 0;
    const std::string a = svgOf(tree.get(), 10, 8, plain);
    EXPECT_TRUE(wellFormed(a));
    EXPECT_EQ(a.find("<rect"), std::string::npos);
    EXPECT_EQ(a.find("stroke"), std::string::npos);

    SvgOptions miter;
    miter.strokeWidth = 1.25;
    miter.roundJoins = false;
    // In this frame the stored values 1, 4, 7, 10 are printed unchanged, where the default frame
    // would take off half a pixel and print 0.5, 3.5, 6.5, 9.5.
    miter.frame = CoordinateFrame::LeftTop;  // points taken as canvas coordinates
    const std::string b = svgOf(tree.get(), 10, 8, miter);
    EXPECT_NE(b.find("<g stroke-width=\"1.25\">"), std::string::npos) << b;
    EXPECT_NE(b.find("d=\"M1 1C4 1 7 1 10 1 "), std::string::npos) << b;

    // No tree: a valid empty canvas.
    const std::string empty = svgOf(nullptr, 3, 2);
    EXPECT_TRUE(wellFormed(empty));
    EXPECT_EQ(empty.find("<path"), std::string::npos);
    EXPECT_EQ(empty.find("<rect"), std::string::npos);
}

TEST(SvgWriter, NumberFormat) {
    // The cases cover removed trailing zeros (99.999 rounds to "100"), small negative values that
    // must not become "-0", and 0.125, an exact tie that goes to the even digit. A value as large
    // as 1e20 switches to exponent form.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},        {-0.0, "0"},       {-0.004, "0"},       {2.5, "2.5"},
        {10.0, "10"},      {123.456, "123.46"}, {-3.14159, "-3.14"}, {0.125, "0.12"},
        {99.999, "100"},   {1048576.75, "1048576.75"}, {1e20, "1e+20"},
    };
    for (const auto& [v, want] : cases) {
        // The function returns the length, which is used to build the string, so the test does not
        // depend on a terminator.
        char buf[48];
        EXPECT_EQ(std::string(buf, size_t(formatCoordinate(v, buf))), want) << v;
    }
}

TEST(SvgWriter, SkipsBrokenRecords) {
    TreePtr root(qvctr_newQvCtree());
    setSquare(root.get(), 0x111111, 0, 0, 3, 3);
    QvCtree* nan = root->addTail()->tree;
    setSquare(nan, 0x222222, 1, 1, 2, 2);
    // Point 5 is the second control point of the second segment. A single value that is not a
    // number removes the whole record, not only its segment.
    nan->points[5].x = std::nan("");
    QvCtree* shortOne = root->addTail()->tree;
    setSquare(shortOne, 0x333333, 1, 1, 2, 2);
    // One segment needs four points, so three cannot be drawn and the record is skipped.
    shortOne->bezierCount = 3;
    QvCtree* ragged = root->addTail()->tree;  // 11 points: only the 3 complete segments
    setSquare(ragged, 0x444444, 1, 1, 2, 2);
    // 11 = 1 + 3 * 3 + 1: the start point, three whole segments and one point over, which is
    // ignored.
    ragged->bezierCount = 11;
    const std::string svg = svgOf(root.get(), 4, 4);
    EXPECT_TRUE(wellFormed(svg));
    EXPECT_EQ(values(svg, "<path fill=\""),
              (std::vector<std::string>{"#111111", "#444444"}));
    const auto ds = values(svg, " d=\"");
    ASSERT_EQ(ds.size(), 2u);
    // One blank separates the two start coordinates, and the 3 * 3 * 2 = 18 curve coordinates have
    // 17 between them, 18 blanks in all.
    EXPECT_EQ(std::count(ds[1].begin(), ds[1].end(), ' '), 1 + 3 * 3 * 2 - 1);
}

TEST(JsonWriter, TreeAsItStands) {
    TreePtr tree = sampleTree();
    std::ostringstream s;
    ASSERT_TRUE(writeJson(s, tree.get(), 10, 8));
    // parse throws on invalid text, which fails the test, so this line is the syntax check as
    // well.
    const nlohmann::json j = nlohmann::json::parse(s.str());
    EXPECT_EQ(j["width"], 10);
    EXPECT_EQ(j["height"], 8);
    const auto& root = j["tree"];
    EXPECT_EQ(root["color"], "#ffffff");
    EXPECT_EQ(root["isFrame"], false);
    EXPECT_EQ(root["count"], 4);
    ASSERT_EQ(root["holes"].size(), 3u);
    const auto& a = root["holes"][0];
    EXPECT_EQ(a["color"], "#ff0000");
    EXPECT_EQ(a["isFrame"], true);
    EXPECT_EQ(a["start"]["x"], 1);  // start position 11 in a width of 10
    EXPECT_EQ(a["start"]["y"], 1);
    ASSERT_EQ(a["points"].size(), 13u);
    // The result's frame: the stored pixel-centre coordinates (plus 1.0) less half a pixel.
    EXPECT_EQ(a["points"][0], nlohmann::json::array({1.5, 1.5}));
    EXPECT_EQ(a["points"][12], a["points"][0]);
    ASSERT_EQ(a["holes"].size(), 1u);
    EXPECT_EQ(a["holes"][0]["color"], "#00ff00");
    EXPECT_TRUE(a["holes"][0]["holes"].empty());
    EXPECT_EQ(root["holes"][1]["color"], "#123456");
    // The record without points is kept here with an empty list, while the SVG leaves it out: JSON
    // shows the tree as it is.
    EXPECT_TRUE(root["holes"][1]["points"].empty());
    // Point 3 is the end of the first side. It keeps its full precision here, where the SVG rounds
    // to 8.83.
    EXPECT_DOUBLE_EQ(root["holes"][2]["points"][3][0].get<double>(), 9.333333 - 0.5);
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["geometry"], "pixel-centres");

    std::ostringstream none;
    ASSERT_TRUE(writeJson(none, nullptr, 2, 3));
    EXPECT_TRUE(nlohmann::json::parse(none.str())["tree"].is_null());
}

// Long lists and deep nesting are written with a small stack, and the output reflects them.
TEST(Writers, DeepAndWideTreesUseNoRecursion) {
    constexpr int kDepth = 20000, kSiblings = 100000;
    TreePtr root(qvctr_newQvCtree());
    setSquare(root.get(), 0x010203, 0, 0, 9, 9);
    QvCtree* r = root.get();
    // Each record becomes the only hole of the one before it. The first level gets colour 0 and
    // the second colour 1, which the last check of this test looks up.
    for (int i = 0; i < kDepth; ++i) {
        r = r->addTail()->tree;
        r->color = uint32_t(i);
    }
    // Only the root and the deepest record have points, so exactly two paths are expected. This
    // call also replaces the colour set by the loop.
    setSquare(r, 0xABCDEF, 1, 1, 2, 2);
    for (int i = 0; i < kSiblings; ++i) root->addTail()->tree->color = 0x00FF00;
    std::string svg, json;
    // Both writers run on a small stack, where a call per level or per sibling would overflow. The
    // texts are copied out and examined after that, on the normal stack.
    runWithSmallStack([&] {
        std::ostringstream a, b;
        EXPECT_TRUE(writeSvg(a, root.get(), 10, 10));
        EXPECT_TRUE(writeJson(b, root.get(), 10, 10));
        svg = a.str();
        json = b.str();
    });
    EXPECT_TRUE(wellFormed(svg));
    EXPECT_EQ(values(svg, "<path fill=\""),
              (std::vector<std::string>{"#010203", "#abcdef"}));
    // The chain of nested records closes in one run of kDepth "]}" before the siblings follow.
    std::string closing;
    // Every nested record ends with "]}", closing its list of holes and then itself.
    for (int i = 0; i < kDepth; ++i) closing += "]}";
    EXPECT_NE(json.find(closing), std::string::npos);
    size_t records = 0;
    // The increment steps past the match just found; without it the same position would be found
    // for ever.
    for (size_t p = 0; (p = json.find("\"isFrame\"", p)) != std::string::npos; ++p) ++records;
    // 1 + 20,000 + 100,000 = 120,001 records, including all those without points.
    EXPECT_EQ(records, size_t(1 + kDepth + kSiblings));
    const nlohmann::json parsed = nlohmann::json::parse(json);
    // The root's direct holes are the head of the nested chain and the 100,000 siblings.
    EXPECT_EQ(parsed["tree"]["holes"].size(), size_t(1 + kSiblings));
    EXPECT_EQ(parsed["tree"]["holes"][0]["holes"][0]["color"], "#000001");
}

// =============================================================================================
// Format table and atomic files

TEST(Formats, Table) {
    // The comparisons below are by address and by index, so the order of the writer table matters
    // here: svg comes first and json second. An added format changes the count.
    ASSERT_EQ(writers().size(), 6u);
    EXPECT_EQ(writerForPath("map.GeoJSON"), findWriter("geojson"));
    EXPECT_STREQ(writers()[0].name, "svg");
    EXPECT_EQ(findWriter("svg"), &writers()[0]);
    // Names are matched without regard to case, and the next line shows that a leading dot is
    // accepted.
    EXPECT_EQ(findWriter("SVG"), &writers()[0]);
    EXPECT_EQ(findWriter(".json"), &writers()[1]);
    EXPECT_EQ(findWriter("png"), nullptr);
    EXPECT_EQ(findWriter(""), nullptr);
    EXPECT_EQ(writerForPath("out/a.JSON"), &writers()[1]);
    // The dot belongs to the directory, so only what follows the last slash may be searched for an
    // extension.
    EXPECT_EQ(writerForPath("out.d/a"), nullptr);
    EXPECT_EQ(writerForPath(".svg"), nullptr);  // a hidden file's name, not an extension
    EXPECT_EQ(replaceExtension("dir.x/img.png", ".svg"), "dir.x/img.svg");
    EXPECT_EQ(replaceExtension("dir.x/img", ".svg"), "dir.x/img.svg");
    EXPECT_EQ(replaceExtension(".hidden", ".svg"), ".hidden.svg");
    ASSERT_EQ(readers().size(), 7u);
}

TEST(Formats, ParseColor) {
    const std::pair<const char*, RGBQUAD> good[] = {
        {"#ff8000", bgr(255, 128, 0)}, {"FF8000", bgr(255, 128, 0)}, {"#f80", bgr(255, 136, 0)},
        {"White", bgr(255, 255, 255)},  {"black", bgr(0, 0, 0)},      {"#0000FF", bgr(0, 0, 255)},
    };
    for (const auto& [text, want] : good) {
        // Starts with a reserved byte of 1, so the comparison also proves that a successful parse
        // sets it to 0. In the short form each digit is doubled: "#f80" is ff, 88, 00, hence the
        // 136.
        RGBQUAD c{1, 1, 1, 1};
        EXPECT_TRUE(parseColor(text, c)) << text;
        EXPECT_TRUE(sameColor(c, want)) << text << ": " << show(c);
    }
    for (const char* bad : {"", "#", "#12345", "#1234567", "#ggg000", "whitish", "12 34 56"}) {
        // On failure the output must be left as it was, so a caller can preset a default colour.
        RGBQUAD c{1, 2, 3, 4};
        EXPECT_FALSE(parseColor(bad, c)) << bad;
        EXPECT_TRUE(sameColor(c, RGBQUAD{1, 2, 3, 4}));
    }
    // The top byte is dropped: only the lower 24 bits form the colour.
    EXPECT_EQ(hexColor(0xFF123456u), "#123456");
}

// cairo and libtiff are opened on demand: a library that is missing, or lacks a function,
// gives no functions and a message saying what to install, instead of failing the start.
TEST(SharedLibrary, MissingLibrariesAndFunctionsAreReportedNotFatal) {
    // The candidates are file names to try. The error has to name them, here checked with the
    // second one.
    SharedLibrary missing("frobnicator", {"libfrobnicator-limn-test.so.9", "libfrob2.so"});
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.function<int (*)()>("frob"), nullptr);
    EXPECT_NE(missing.error().find("frobnicator library could not be loaded"), std::string::npos);
    EXPECT_NE(missing.error().find("libfrob2.so"), std::string::npos) << missing.error();

    // The first name does not exist, so success here proves that the next candidate is tried.
    SharedLibrary libc("C", {"libfrobnicator-limn-test.so.9", "libc.so.6"});
    ASSERT_TRUE(libc.loaded()) << libc.error();
    // The type in angle brackets is taken on trust, as with any dlsym result: it must match the
    // real signature, or the call is undefined.
    auto length = libc.function<size_t (*)(const char*)>("strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("limn"), 4u);
    EXPECT_EQ(libc.function<int (*)()>("limn_no_such_function"), nullptr);
    // One function that cannot be found marks the whole library as not loaded, so callers need to
    // check only once, after looking up everything they need.
    EXPECT_FALSE(libc.loaded());
    EXPECT_NE(libc.error().find("limn_no_such_function"), std::string::npos);
}

TEST(AtomicFile, ReplacesOnlyOnSuccess) {
    TempDir dir;
    const std::string target = dir.file("out.svg");
    writeBytes(target, Bytes{'o', 'l', 'd'});

    // A writer that fails half-way, one that throws: the old file stays, nothing else appears.
    WriteResult r = writeFileAtomically(target, [](std::ostream& o) {
        // 200,000 characters exceed a usual stream buffer, so some output may already have reached
        // the temporary file when the writer reports failure.
        o << std::string(200000, 'x');
        return false;
    });
    EXPECT_FALSE(r.ok);
    // The return type is written out because a body that only throws would otherwise be deduced as
    // void.
    r = writeFileAtomically(target, [](std::ostream& o) -> bool {
        o << "partial";
        throw std::runtime_error("boom");
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(readText(target), "old");
    // The directory holds the target alone, so the temporary files of both failed attempts are
    // gone.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.svg"});

    // Success replaces the contents whole.
    TreePtr tree = sampleTree();
    r = writeTree(target, *findWriter("svg"), tree.get(), 10, 8);
    ASSERT_TRUE(r.ok) << r.message;
    // Byte for byte the same text as writing to a string stream with default options.
    EXPECT_EQ(readText(target), svgOf(tree.get(), 10, 8));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.svg"});
    r = writeTree(dir.file("tree.json"), *findWriter("json"), tree.get(), 10, 8);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(nlohmann::json::accept(readText(dir.file("tree.json"))));
}

TEST(AtomicFile, FailuresLeaveNothing) {
    TempDir dir;
    TreePtr tree = sampleTree();
    const FormatWriter& svg = *findWriter("svg");

    WriteResult r = writeTree(dir.file("no_such_dir/out.svg"), svg, tree.get(), 10, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("No such file"), std::string::npos) << r.message;

    // The target is a directory: the rename fails, the temporary file goes, the folder stays.
    fs::create_directory(dir.file("taken.svg"));
    r = writeTree(dir.file("taken.svg"), svg, tree.get(), 10, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("taken.svg"), std::string::npos) << r.message;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.svg"});
    // Nothing may have been moved into the directory that stands in the target's place.
    EXPECT_TRUE(fs::is_empty(dir.file("taken.svg")));

    // The trailing slash leaves no file name to write to, so this has to fail too.
    r = writeTree(dir.path().string() + "/", svg, tree.get(), 10, 8);
    EXPECT_FALSE(r.ok);

    // A directory without write permission (root ignores permissions, so only for others).
    if (geteuid() != 0) {
        fs::create_directory(dir.file("locked"));
        // Read and execute let the directory be listed and entered, but creating a file in it is
        // refused.
        fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        r = writeTree(dir.file("locked/out.svg"), svg, tree.get(), 10, 8);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(fs::is_empty(dir.file("locked")));
    }

    // A write that fails (the file-size limit stands in for a full disk): the cause is
    // reported, the temporary file removed and the old target kept.
    const std::string target = dir.file("kept.svg");
    writeBytes(target, Bytes{'o', 'l', 'd'});
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit sends SIGXFSZ, which ends the process by default. When it is ignored,
    // write fails with EFBIG instead, and that error text is what the message is checked for.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it is, since an ordinary user could
    // not raise it again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    r = writeFileAtomically(target, [](std::ostream& o) {
        o << std::string(300000, 'x');
        // The writer reports success although the output does not fit, so the failure has to be
        // found from the stream or the file itself.
        return true;
    });
    // The limit applies to the whole process, so it and the signal handler are restored before the
    // results are checked; log output to a file could otherwise fail as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("too large"), std::string::npos) << r.message;
    EXPECT_EQ(readText(target), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"kept.svg", "taken.svg"}));
}
