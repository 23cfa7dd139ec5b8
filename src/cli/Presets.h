// Presets: named bundles of tracing options for common jobs. A preset sets only the options
// the user did not give.
#pragma once

#include <span>
#include <string_view>

namespace limn::cli {

struct Preset {
    const char* name;
    const char* description;  // one line for --help and the README
    int tolerance;
    int minLength;
    int curveTolerance;
    int colors;     // 0: every colour
    int threshold;  // -1: colour; else black and white at this luminance
};

std::span<const Preset> presets();
const Preset* findPreset(std::string_view name);

}  // namespace limn::cli
