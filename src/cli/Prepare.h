// The pixel pre-pass before a trace: transparency, black and white at a threshold, and the
// reduction to a palette (--colors, --palette).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Image.h"

namespace limn::cli {

// Marks the pixels whose opacity is below |threshold| (0 .. 255), from the same image decoded
// over a white and over a black background: a pixel of opacity a shows
// c * a / 255 + bg * (1 - a / 255), so the two decodes differ by 255 - a in every channel.
// Returns how many pixels are marked.
size_t transparentPixels(const io::Image& overWhite, const io::Image& overBlack, int threshold,
                         std::vector<std::uint8_t>& mask);

// A colour for the transparent pixels as far as possible (largest channel difference) from
// every colour of the other pixels, so that the trace never joins them to a region of the
// picture; |distance| receives that difference (0 .. 255).
std::uint32_t keyColor(const io::Image& image, const std::vector<std::uint8_t>& mask,
                       int& distance);

// Black (luminance below |threshold|) or white, each pixel.
void applyThreshold(io::Image& image, int threshold);

// Reduces the pixels not in |mask| (may be empty) to |palette|, or, with an empty palette, to
// at most |colors| colours picked from them. Returns the palette used.
std::vector<std::uint32_t> reduceColors(io::Image& image, const std::vector<std::uint8_t>& mask, int colors,
                  const std::vector<std::uint32_t>& palette);

// Paints the pixels in |mask| with |color| (0xRRGGBB).
void paintMask(io::Image& image, const std::vector<std::uint8_t>& mask, std::uint32_t color);

// Reads a palette file: colours as #rrggbb (or #rgb, or a colour name), separated by white
// space, commas or new lines; '#' followed by a non-hex character or ';' starts a comment to
// the end of the line. False with |why| naming the line for anything else, or for no colour
// or more than 256.
bool readPaletteFile(const std::string& path, std::vector<std::uint32_t>& palette,
                     std::string& why);

}  // namespace limn::cli
