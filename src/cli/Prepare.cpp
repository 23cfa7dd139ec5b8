/*
 * Alters the pixels of an image ahead of its trace and reads the palette that can drive this. A
 * mask with one byte per pixel links the steps: transparentPixels fills it from two decodes of one
 * image, keyColor and reduceColors leave the marked pixels out, and paintMask gives them one
 * colour. For keyColor and reduceColors an empty mask means that every pixel counts. Palettes hold
 * colours as 0xRRGGBB numbers and images hold them as RGBQUAD, so the colours are converted on the
 * way in and out.
 */
#include "cli/Prepare.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "io/Color.h"
#include "palette/Quantizer.h"

namespace limn::cli {
namespace {

std::uint32_t rgbOf(RGBQUAD q) {
    return std::uint32_t(q.rgbRed) << 16 | std::uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

// RGBQUAD starts with blue, so the lowest byte comes first: 0xFF8000 becomes {0, 128, 255, 0}.
RGBQUAD quadOf(std::uint32_t rgb) {
    return RGBQUAD{BYTE(rgb & 0xFF), BYTE((rgb >> 8) & 0xFF), BYTE((rgb >> 16) & 0xFF), 0};
}

}  // namespace

size_t transparentPixels(const io::Image& overWhite, const io::Image& overBlack, int threshold,
                         std::vector<std::uint8_t>& mask) {
    // Cleared before the size check, so that images of different sizes leave a mask of the right
    // length with nothing marked.
    mask.assign(overWhite.pixels.size(), 0);
    if (overBlack.pixels.size() != overWhite.pixels.size()) return 0;
    size_t count = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const RGBQUAD w = overWhite.pixels[i], b = overBlack.pixels[i];
        // The largest channel gap is taken, and never less than 0. A black pixel of opacity 100
        // shows 155 over white and 0 over black: the gap of 155 gives alpha 100, which a threshold
        // of 128 marks.
        const int gap = std::max({int(w.rgbRed) - b.rgbRed, int(w.rgbGreen) - b.rgbGreen,
                                  int(w.rgbBlue) - b.rgbBlue, 0});
        const int alpha = 255 - std::min(gap, 255);
        if (alpha < threshold) mask[i] = 1, ++count;
    }
    return count;
}

std::uint32_t keyColor(const io::Image& image, const std::vector<std::uint8_t>& mask,
                       int& distance) {
    // Which colours occur, on a 4-bit-per-channel grid, then the candidate farthest from all.
    std::vector<char> present(4096, 0);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        if (!mask.empty() && mask[i]) continue;
        const RGBQUAD q = image.pixels[i];
        // The top four bits of each channel form the index: (255, 128, 0) falls into cell 0xF80.
        present[size_t((q.rgbRed >> 4) << 8 | (q.rgbGreen >> 4) << 4 | (q.rgbBlue >> 4))] = 1;
    }
    std::vector<int> cells;
    for (int c = 0; c < 4096; ++c)
        if (present[size_t(c)]) cells.push_back(c);
    std::uint32_t best = 0xFF00FF;
    int bestDistance = -1;
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) {
                int nearest = 255;
                for (int c : cells) {
                    const int d = std::max({std::abs((c >> 8) - r), std::abs(((c >> 4) & 15) - g),
                                            std::abs((c & 15) - b)});
                    nearest = std::min(nearest, d);
                    // A candidate already no better than the best cannot win, so the remaining
                    // cells are skipped. On a tie the earlier candidate stays.
                    if (nearest <= bestDistance) break;
                }
                if (nearest > bestDistance) {
                    bestDistance = nearest;
                    // 17 spreads 0 .. 15 over 0 .. 255 and keeps the colour in its own cell, as r
                    // * 17 is r * 16 + r.
                    best = std::uint32_t(r * 17) << 16 | std::uint32_t(g * 17) << 8 |
                           std::uint32_t(b * 17);
                }
            }
    // Cells are 16 levels wide: the true gap is at least (cells - 1) * 16.
    distance = std::max(0, (bestDistance - 1) * 16);
    // Without any cell the first candidate, black, wins with a nearest of 255 grid steps, which
    // the formula above would turn into 4064.
    if (cells.empty()) distance = 255;
    return best;
}

void applyThreshold(io::Image& image, int threshold) {
    for (RGBQUAD& q : image.pixels) {
        // The weights add up to 1000 and the 500 rounds to nearest: (100, 150, 200) gives 141,
        // white at a threshold of 128.
        const int y = (299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue + 500) / 1000;
        const BYTE v = y < threshold ? 0 : 255;
        q = RGBQUAD{v, v, v, 0};
    }
}

// A palette that is passed in is used whole and |colors| is then ignored. Masked pixels keep their
// old value in |image|.
std::vector<std::uint32_t> reduceColors(io::Image& image, const std::vector<std::uint8_t>& mask, int colors,
                  const std::vector<std::uint32_t>& palette) {
    std::vector<std::uint32_t> pixels(image.pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgbOf(image.pixels[i]);
    const std::span<const std::uint8_t> skip(mask.data(), mask.size());
    const std::vector<std::uint32_t> chosen =
        palette.empty() ? palette::choosePalette(pixels, colors, palette::Method::KMeans, skip)
                        : palette;
    palette::mapToPalette(pixels, chosen, skip);
    for (size_t i = 0; i < pixels.size(); ++i)
        if (mask.empty() || !mask[i]) image.pixels[i] = quadOf(pixels[i]);
    return chosen;
}

void paintMask(io::Image& image, const std::vector<std::uint8_t>& mask, std::uint32_t color) {
    const RGBQUAD q = quadOf(color);
    for (size_t i = 0; i < mask.size() && i < image.pixels.size(); ++i)
        if (mask[i]) image.pixels[i] = q;
}

// On false, |palette| may already hold colours from the lines before the error.
bool readPaletteFile(const std::string& path, std::vector<std::uint32_t>& palette,
                     std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read the palette file";
        return false;
    }
    palette.clear();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        for (char& c : line)
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word[0] == ';') break;
            const bool hexLike =
                word[0] != '#' || (word.size() > 1 && std::isxdigit(static_cast<unsigned char>(word[1])));
            if (!hexLike) break;  // a comment
            RGBQUAD q;
            if (!io::parseColor(word, q)) {
                why = "line " + std::to_string(number) + ": '" + word +
                      "' is not a colour (use #rrggbb)";
                return false;
            }
            palette.push_back(rgbOf(q));
        }
    }
    // Duplicates go before the count is checked, so repeated colours do not use up the 256. The
    // order of the file is lost.
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    if (palette.empty()) {
        why = "no colour in the palette file (one #rrggbb per line)";
        return false;
    }
    if (palette.size() > 256) {
        why = "more than 256 colours in the palette file";
        return false;
    }
    return true;
}

}  // namespace limn::cli
