// Colour quantisation: a palette of at most K colours picked from an image's pixels, and the
// mapping of every pixel to its nearest palette colour. A pre-pass on the pixels before a
// trace: with at most K colours in the picture and an exact-colour trace, the result has at
// most K colours.
//
// Pixels are 0xRRGGBB values. Colours are counted on a 5-bit-per-channel histogram (32 768
// cells, each keeping the mean of its pixels), so the cost is one pass over the pixels plus
// work on at most 32 768 cells, whatever the image size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace limn::palette {

enum class Method {
    MedianCut,  // Heckbert's median cut: boxes split at the median of their widest channel
    KMeans,     // median cut, then Lloyd iterations on the histogram cells
};

// At most |colors| (clamped to 1 .. 256) colours for |pixels|, skipping pixels whose entry in
// |skip| is non-zero (|skip| empty or of the pixels' size). Fewer colours when the image has
// fewer. May throw std::bad_alloc.
std::vector<std::uint32_t> choosePalette(std::span<const std::uint32_t> pixels, int colors,
                                         Method method = Method::KMeans,
                                         std::span<const std::uint8_t> skip = {});

// Replaces every pixel (except skipped ones) by the palette colour nearest to it (squared
// distance, weighted 2, 4, 3 for red, green, blue). Nothing happens for an empty palette.
void mapToPalette(std::span<std::uint32_t> pixels, std::span<const std::uint32_t> palette,
                  std::span<const std::uint8_t> skip = {});

}  // namespace limn::palette
