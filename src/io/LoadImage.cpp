// Image reading for the public APIs: the file readers' result as library pixels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/Formats.h"
#include "limn/limn.hpp"
#include "limn/limn_c.h"

namespace limn {

// Reads the file through io::readImage and puts the path before the reader's message, which leaves
// the file name out.
LoadedImage loadImage(const std::string& path, Rgb background) {
    LoadedImage out;
    try {
        io::ReadOptions ro;
        // RGBQUAD lists blue first, so the channels go in reversed.
        ro.background = RGBQUAD{background.b, background.g, background.r, 0};
        io::ReadResult read = io::readImage(path, ro);
        if (!read.ok()) {
            out.message = path + ": " + read.message;
            return out;
        }
        out.width = read.image.width;
        out.height = read.image.height;
        out.format = PixelFormat::BGRX8;
        const size_t bytes = read.image.pixels.size() * sizeof(RGBQUAD);
        out.pixels.resize(bytes);
        std::memcpy(out.pixels.data(), read.image.pixels.data(), bytes);
        out.ok = true;
    } catch (...) {
        // Drops the size and format that may already be set when the resize throws.
        out = LoadedImage{};
        out.message = path + ": out of memory";
    }
    return out;
}

}  // namespace limn

// Returns malloc storage of width * height * 4 bytes that the caller then owns, or null with the
// reason in error; width and height are written only on success.
extern "C" LIMN_API uint8_t* limn_load_image(const char* path, int* width, int* height,
                                             char* error, size_t errorSize) {
    auto fail = [&](const std::string& why) -> uint8_t* {
        if (error && errorSize > 0) {
            // Keeps one byte for the terminator: an errorSize of 8 holds at most 7 characters of
            // the message.
            const size_t n = std::min(why.size(), errorSize - 1);
            std::memcpy(error, why.data(), n);
            error[n] = '\0';
        }
        return nullptr;
    };
    if (!path || !width || !height) return fail("no path given");
    try {
        const limn::LoadedImage img = limn::loadImage(path);
        if (!img.ok) return fail(img.message);
        const size_t count = size_t(img.width) * size_t(img.height);
        auto* out = static_cast<uint8_t*>(std::malloc(count * 4));
        if (!out) return fail(std::string(path) + ": out of memory");
        for (size_t i = 0; i < count; ++i) {
            // Swaps blue and red to turn BGRX into RGBA; the reserved byte gives way to 255
            // because the image is already opaque.
            out[4 * i + 0] = img.pixels[4 * i + 2];
            out[4 * i + 1] = img.pixels[4 * i + 1];
            out[4 * i + 2] = img.pixels[4 * i + 0];
            out[4 * i + 3] = 255;
        }
        *width = img.width;
        *height = img.height;
        return out;
    } catch (...) {
        return fail("out of memory");
    }
}
