// limn platform layer: the bitmap value types, an in-memory device-independent bitmap and its
// transfers, device-context stand-ins and the message hook.
//
// The types keep the byte layouts of the 32-bit host the library was designed for: LONG and
// DWORD are 32 bits, POINT is 8 bytes, RGBQUAD 4 (blue, green, red, reserved),
// BITMAPINFOHEADER 40, and a header followed by a 256-entry colour table 1064 bytes.
//
// Row order: a bitmap created with a positive height stores its rows bottom-up (row 0 of the
// storage is the bottom row on screen), one with a negative height top-down. Transfers deliver
// and accept rows in storage order, so for the library "row y" is always storage row y.
#ifndef LIMN_PLATFORM_H
#define LIMN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "limn/export.h"

typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef int32_t BOOL;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // > 0: bottom-up rows, < 0: top-down rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];  // the block a caller allocates holds 256 entries
} BITMAPINFO;

// Description filled by GetObjectA. On the original 32-bit host this record is 24 bytes; here
// the bit pointer is 8 bytes wide and aligned, so the record is 32 bytes with the same fields.
typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;  // always positive, as the platform reports it
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;  // first storage row; null when the pixels are not directly addressable
} BITMAP;

enum { LIMN_BITMAPINFO_BLOCK = 1064, BI_RGB = 0, DIB_RGB_COLORS = 0 };

#ifdef __cplusplus
static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2, "Win32 widths");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
static_assert(sizeof(POINT) == 8, "POINT is 8 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) == LIMN_BITMAPINFO_BLOCK,
              "header and colour table block is 1064 bytes");
static_assert(offsetof(BITMAP, bmBitsPixel) == 18, "BITMAP field layout");
#endif

// Opaque handles. A bitmap is an in-memory DIB; a device context carries nothing (every
// transfer works on the bitmap alone) but exists so that hosts can pass one around.
typedef struct limn_dib* HBITMAP;
typedef struct limn_dc* HDC;

#ifdef __cplusplus
extern "C" {
#endif

// Creates a bitmap of |width| x |height| pixels (height > 0 bottom-up, < 0 top-down) with 8 or
// 32 bits per pixel, zero-filled. |colors| (may be null) gives up to 256 colour-table entries
// for an 8-bit bitmap; missing entries are black. Returns null for other bit counts, a width
// or height of 0, more than 2^31 - 1 bytes of storage, or when memory runs out.
LIMN_API HBITMAP limn_create_dib(int width, int height, int bitCount, const RGBQUAD* colors, int colorCount);
// Releases a bitmap made by limn_create_dib; null is accepted.
LIMN_API void limn_delete_dib(HBITMAP bitmap);
// Row |row| of the storage (storage order) and the byte distance between rows (padded to 4).
LIMN_API BYTE* limn_dib_row(HBITMAP bitmap, int row);
LIMN_API int limn_dib_stride(HBITMAP bitmap);
// The bitmap's colour table (256 entries; meaningful for 8-bit bitmaps).
LIMN_API RGBQUAD* limn_dib_colors(HBITMAP bitmap);

// A device context stand-in; limn_create_dc never fails for lack of a window.
LIMN_API HDC limn_create_dc(void);
LIMN_API void limn_delete_dc(HDC dc);

// Fills |out| with the bitmap's BITMAP description when |size| is large enough; returns the
// number of bytes written, 0 for a null bitmap or a short buffer.
LIMN_API int GetObjectA(HBITMAP bitmap, int size, void* out);

// Reads scan lines. With |bits| null and bmiHeader.biBitCount 0 it fills the header (size,
// bit count, biSizeImage of the padded storage) and returns 1. Otherwise it copies |lines|
// storage rows starting at |start| into |bits| as biBitCount 32 (RGBQUAD pixels) or 8 (palette
// indices with the 256-entry colour table written into bmi->bmiColors), unpadded, |width|
// pixels per row. An 8-bit read of a 32-bit bitmap uses the fixed table of
// limn_fixed_palette() and maps each pixel to its nearest entry. Returns the number of rows
// copied, 0 for a failure (null bitmap or info, a bit count other than 8 or 32).
LIMN_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT usage);

// Writes |lines| unpadded rows from |bits| (format from bmi: 32-bit pixels, or 8-bit indices
// into bmi->bmiColors) into the bitmap's storage from row |start|, converting to the bitmap's
// own format (an 8-bit target takes the source's colour table when the source is 8-bit, else
// the nearest entry of its own table). Returns the number of rows written, 0 for a failure.
LIMN_API int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
              const BITMAPINFO* bmi, UINT usage);

// The fixed 256-entry table used to read 32-bit bitmaps as 8-bit indices: a 6 x 6 x 6 colour
// cube (levels 0, 51, ..., 255; entry 36 r + 6 g + b) followed by 40 greys from 0 to 255.
LIMN_API const RGBQUAD* limn_fixed_palette(void);

// Message hook. The library reports its one user message ("Cannot allocate memory") through
// it; without a handler the text goes to standard error.
typedef void (*limn_message_handler)(const char* text);
LIMN_API void limn_set_message_handler(limn_message_handler handler);

#ifdef __cplusplus
}
#endif

#endif
