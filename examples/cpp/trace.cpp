// Traces an image with limn's C++ API and writes the SVG to standard output.
//     trace IMAGE > IMAGE.svg
#include <iostream>

#include <limn/limn.hpp>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " IMAGE > OUT.svg\n";
        return 2;
    }
    const limn::LoadedImage image = limn::loadImage(argv[1]);
    if (!image.ok) {
        std::cerr << image.message << '\n';
        return 1;
    }
    limn::Options options;
    options.tolerance = 5;
    const limn::Result result = limn::trace(image.view(), options);
    if (!result) {
        std::cerr << result.message() << '\n';
        return 1;
    }
    std::cerr << result.regionCount() << " regions, " << result.segmentCount() << " segments\n";
    return limn::writeSvg(std::cout, result) ? 0 : 1;
}
