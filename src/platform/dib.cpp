// The in-memory device-independent bitmap behind HBITMAP and its scan-line transfers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "limn/platform.h"

// Rows lie in bits one after another, stride bytes each. The transfers below count rows in this
// storage order and use colors only when bitCount is 8.
struct limn_dib {
    int width = 0;
    int height = 0;  // signed as created: > 0 bottom-up, < 0 top-down
    int rows = 0;    // |height|
    int bitCount = 0;
    int stride = 0;  // bytes per storage row, padded to a multiple of 4
    std::vector<BYTE> bits;
    RGBQUAD colors[256] = {};
};

struct limn_dc {
    int unused = 0;
};

namespace {

const RGBQUAD* buildFixedPalette() {
    static RGBQUAD table[256];
    int k = 0;
    // A 6 x 6 x 6 cube fills entries 0 to 215, with levels (r, g, b) at 36 * r + 6 * g + b; levels
    // 1, 2, 3 land at 51. nearestFixed computes indices from this layout, so the two must change
    // together.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                table[k++] = RGBQUAD{BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0};
    for (int i = 0; i < 40; ++i) {
        // Adding 19 before dividing by 39 rounds to nearest: i = 1 gives 274 / 39 = 7, i = 39
        // gives 255.
        BYTE v = BYTE((i * 255 + 19) / 39);
        table[k++] = RGBQUAD{v, v, v, 0};
    }
    return table;
}

int nearestIndex(const RGBQUAD* table, int n, BYTE r, BYTE g, BYTE b) {
    int best = 0;
    long bestDist = std::numeric_limits<long>::max();
    for (int i = 0; i < n; ++i) {
        long dr = long(table[i].rgbRed) - r, dg = long(table[i].rgbGreen) - g,
             db = long(table[i].rgbBlue) - b;
        long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equal distances.
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

// Nearest entry of the fixed table without a full search: the nearest cube level per channel,
// compared with the nearest grey.
int nearestFixed(BYTE r, BYTE g, BYTE b) {
    const RGBQUAD* t = limn_fixed_palette();
    // Rounds each channel to its nearest multiple of 51: 25 gives level 0, 26 gives 1, 255 gives
    // 5.
    int ri = (r + 25) / 51, gi = (g + 25) / 51, bi = (b + 25) / 51;
    int cube = 36 * ri + 6 * gi + bi;
    // The division truncates, so the greys on both sides are tried too. For 128, 128, 128 it gives
    // 384 * 39 / 765 = 19, value 124; the next grey, 131, is closer, so index 236 wins.
    int grey = 216 + std::clamp((int(r) + g + b) * 39 / 765, 0, 39);
    int best = cube;
    long bestDist = -1;
    // The bounds keep the neighbours inside the grey range. The cube comes first and wins ties, so
    // black maps to 0 rather than 216.
    for (int cand : {cube, grey, std::min(grey + 1, 255), std::max(grey - 1, 216)}) {
        long dr = long(t[cand].rgbRed) - r, dg = long(t[cand].rgbGreen) - g,
             db = long(t[cand].rgbBlue) - b;
        long d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = cand;
        }
    }
    return best;
}

}  // namespace

extern "C" {

const RGBQUAD* limn_fixed_palette(void) {
    static const RGBQUAD* table = buildFixedPalette();
    return table;
}

HBITMAP limn_create_dib(int width, int height, int bitCount, const RGBQUAD* colors,
                        int colorCount) {
    // The smallest int has no positive counterpart, so it is refused before the negation below.
    if (width <= 0 || height == 0 || height == std::numeric_limits<int>::min()) return nullptr;
    if (bitCount != 8 && bitCount != 32) return nullptr;
    int rows = height < 0 ? -height : height;
    // Rounds the row up to a multiple of four in 64-bit arithmetic: an 8-bit row 5 pixels wide
    // takes 8 bytes.
    long long stride = ((long long)width * (bitCount / 8) + 3) / 4 * 4;
    long long total = stride * rows;
    if (total > std::numeric_limits<int32_t>::max()) return nullptr;
    std::unique_ptr<limn_dib> dib(new (std::nothrow) limn_dib);
    if (!dib) return nullptr;
    // A failed allocation must not throw through the C interface, so it becomes a null result and
    // the unique_ptr frees the record.
    try {
        dib->bits.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    dib->width = width;
    dib->height = height;
    dib->rows = rows;
    dib->bitCount = bitCount;
    dib->stride = int(stride);
    if (colors && colorCount > 0)
        std::memcpy(dib->colors, colors, sizeof(RGBQUAD) * size_t(std::min(colorCount, 256)));
    return dib.release();  // released by limn_delete_dib
}

void limn_delete_dib(HBITMAP bitmap) { delete bitmap; }

// The sign of height does not flip row. The pointer goes into the bitmap's own storage and is
// valid only while the bitmap lives.
BYTE* limn_dib_row(HBITMAP bitmap, int row) {
    if (!bitmap || row < 0 || row >= bitmap->rows) return nullptr;
    return bitmap->bits.data() + size_t(row) * size_t(bitmap->stride);
}

int limn_dib_stride(HBITMAP bitmap) { return bitmap ? bitmap->stride : 0; }

RGBQUAD* limn_dib_colors(HBITMAP bitmap) { return bitmap ? bitmap->colors : nullptr; }

HDC limn_create_dc(void) { return new (std::nothrow) limn_dc; }
void limn_delete_dc(HDC dc) { delete dc; }

// The height reported is the unsigned row count, and bmBits points at the live pixels, not at a
// copy.
int GetObjectA(HBITMAP bitmap, int size, void* out) {
    if (!bitmap || !out || size < int(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = bitmap->width;
    bm.bmHeight = bitmap->rows;
    bm.bmWidthBytes = bitmap->stride;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = WORD(bitmap->bitCount);
    bm.bmBits = bitmap->bits.data();
    std::memcpy(out, &bm, sizeof bm);
    return int(sizeof bm);
}

// Copies lines out, converting between 8 and 32 bits where the formats differ, and returns the
// number copied. Rows in the caller's buffer are width entries long without padding, whatever the
// header's own width says.
int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT) {
    if (!bitmap || !bmi) return 0;
    BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (!bits) {
        // Null bits with a zero bit count asks for the format alone. The answer keeps the signed
        // height, and the result 1 means success, not a line count.
        if (h.biBitCount != 0) return 0;
        h.biSize = 40;
        h.biWidth = bitmap->width;
        h.biHeight = bitmap->height;
        h.biPlanes = 1;
        h.biBitCount = WORD(bitmap->bitCount);
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(bitmap->stride) * DWORD(bitmap->rows);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return 1;
    }
    if (h.biBitCount != 8 && h.biBitCount != 32) return 0;
    if (start >= UINT(bitmap->rows)) return 0;
    UINT n = std::min<UINT>(lines, UINT(bitmap->rows) - start);
    const int w = bitmap->width;
    if (h.biBitCount == 8) {
        const RGBQUAD* table = bitmap->bitCount == 8 ? bitmap->colors : limn_fixed_palette();
        // The caller must have room for 256 colours after the header. A 32-bit source gets the
        // fixed table because nearestFixed returns indices into it.
        std::memcpy(bmi->bmiColors, table, 256 * sizeof(RGBQUAD));
    }
    for (UINT r = 0; r < n; ++r) {
        const BYTE* src = bitmap->bits.data() + size_t(start + r) * size_t(bitmap->stride);
        if (h.biBitCount == 32) {
            auto* dst = static_cast<RGBQUAD*>(bits) + size_t(r) * size_t(w);
            if (bitmap->bitCount == 32) {
                std::memcpy(dst, src, size_t(w) * 4);
            } else {
                for (int x = 0; x < w; ++x) {
                    dst[x] = bitmap->colors[src[x]];
                    dst[x].rgbReserved = 0;
                }
            }
        } else {
            BYTE* dst = static_cast<BYTE*>(bits) + size_t(r) * size_t(w);
            if (bitmap->bitCount == 8) {
                std::memcpy(dst, src, size_t(w));
            } else {
                for (int x = 0; x < w; ++x) {
                    const BYTE* p = src + 4 * x;
                    dst[x] = BYTE(nearestFixed(p[2], p[1], p[0]));
                }
            }
        }
    }
    return int(n);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
              UINT) {
    if (!bitmap || !bmi || !bits) return 0;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biBitCount != 8 && h.biBitCount != 32) return 0;
    if (start >= UINT(bitmap->rows)) return 0;
    UINT n = std::min<UINT>(lines, UINT(bitmap->rows) - start);
    const int w = bitmap->width;
    // Indices are copied unchanged below, so their colour table must come with them. It replaces
    // the table of the whole bitmap, even when only some lines are sent.
    if (h.biBitCount == 8 && bitmap->bitCount == 8)
        std::memcpy(bitmap->colors, bmi->bmiColors, 256 * sizeof(RGBQUAD));
    for (UINT r = 0; r < n; ++r) {
        BYTE* dst = bitmap->bits.data() + size_t(start + r) * size_t(bitmap->stride);
        if (h.biBitCount == 32) {
            const auto* src = static_cast<const RGBQUAD*>(bits) + size_t(r) * size_t(w);
            if (bitmap->bitCount == 32) {
                std::memcpy(dst, src, size_t(w) * 4);
            } else {
                // The bitmap's own table can hold arbitrary colours, so nearestFixed does not
                // apply and each pixel needs the full search.
                for (int x = 0; x < w; ++x)
                    dst[x] = BYTE(nearestIndex(bitmap->colors, 256, src[x].rgbRed,
                                               src[x].rgbGreen, src[x].rgbBlue));
            }
        } else {
            const BYTE* src = static_cast<const BYTE*>(bits) + size_t(r) * size_t(w);
            if (bitmap->bitCount == 8) {
                std::memcpy(dst, src, size_t(w));
            } else {
                for (int x = 0; x < w; ++x) {
                    // A pixel byte can be up to 255, so the caller's table needs 256 entries.
                    RGBQUAD c = bmi->bmiColors[src[x]];
                    c.rgbReserved = 0;
                    std::memcpy(dst + 4 * x, &c, 4);
                }
            }
        }
    }
    return int(n);
}

}  // extern "C"
