#include "cli/Presets.h"

namespace limn::cli {
namespace {

// Chosen by tracing ../shared/corpus with candidate bundles and scoring the renders against the
// sources (PSNR, share of good pixels, size): see the README's table.
const Preset kPresets[] = {
    {"clipart", "flat-coloured drawings and logos (the default)", 5, 4, 1, 0, -1},
    {"photo", "photographs: coarser colours and specks dropped, half the size of clipart's", 8,
     8, 1, 0, -1},
    {"icon", "small icons and pixel art: finer colours and short outlines kept", 3, 2, 1, 0, -1},
    {"lineart", "drawings, lines and hatching: 8 colours, thin lines kept", 0, 2, 1, 8, -1},
    {"bw", "black and white at a luminance threshold (--threshold, default 128)", 0, 4, 1, 0,
     128},
};

}  // namespace

std::span<const Preset> presets() { return kPresets; }

const Preset* findPreset(std::string_view name) {
    for (const Preset& p : kPresets)
        if (name == p.name) return &p;
    return nullptr;
}

}  // namespace limn::cli
