#include "cli/Presets.h"

namespace limn::cli {
namespace {

// Chosen by tracing the sample images of each kind and scoring the renders against them.
const Preset kPresets[] = {
    {"clipart", "flat-coloured drawings and logos (the default)", 5, 4, 1, 0, -1},
    {"photo", "photographs: 48 colours, specks merged", 8, 8, 2, 48, -1},
    {"icon", "small icons: fine detail kept", 3, 2, 1, 0, -1},
    {"lineart", "drawings of lines and hatching: 8 colours, smooth curves", 10, 4, 2, 8, -1},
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
