// BMP reader (Windows device-independent bitmap files), written here without a library.
//
// Accepted: a BITMAPFILEHEADER followed by a BITMAPCOREHEADER (12 bytes), BITMAPINFOHEADER
// (40), its V2/V3 extensions (52, 56), the OS/2 2.x header (64, uncompressed only),
// BITMAPV4HEADER (108) or BITMAPV5HEADER (124); 1, 4 and 8 bits per pixel with a colour table,
// 16 and 32 bits uncompressed (BI_RGB: 5-5-5 and B, G, R, unused) or with channel masks
// (BI_BITFIELDS, BI_ALPHABITFIELDS), 24 bits; rows bottom-up (positive height) or top-down
// (negative height). An alpha channel is used only when the header gives an alpha mask; a
// file whose alpha is zero everywhere is taken as opaque, as such files are written by
// programs that fill the mask but not the channel. RLE, JPEG- and PNG-compressed BMPs are
// reported as unsupported.
//
// Every offset and size in the headers is checked against the file's length before it is
// used; colour-table indices beyond the table give black.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"

namespace limn::io {

// True when |data| starts with the BMP signature "BM".
bool isBmp(const uint8_t* data, size_t size);

// Decodes a whole BMP file held in memory. Never throws.
ReadResult readBmp(const uint8_t* data, size_t size, const ReadOptions& options);

}  // namespace limn::io
