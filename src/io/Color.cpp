/*
 * Turns a packed colour into "#rrggbb" text and parses a user's text into an RGBQUAD. Parsing
 * tries the colour names first, then drops one leading '#' and reads three or six hex digits,
 * storing the colour only once the whole text has been accepted.
 */
#include "io/Color.h"

#include <cctype>

namespace limn::io {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only the first argument is folded, so b must already be lower case, as the names in parseColor's
// table are.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

}  // namespace

std::string hexColor(uint32_t color) {
    static const char digits[] = "0123456789abcdef";
    const unsigned r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    return std::string{'#',         digits[r >> 4], digits[r & 15], digits[g >> 4],
                       digits[g & 15], digits[b >> 4], digits[b & 15]};
}

bool parseColor(std::string_view text, RGBQUAD& out) {
    struct Named {
        const char* name;
        RGBQUAD color;
    };
    // RGBQUAD stores blue first, which is why red reads {0, 0, 255, 0}.
    static const Named names[] = {
        {"white", {255, 255, 255, 0}}, {"black", {0, 0, 0, 0}},       {"red", {0, 0, 255, 0}},
        {"green", {0, 128, 0, 0}},     {"blue", {255, 0, 0, 0}},      {"gray", {128, 128, 128, 0}},
        {"grey", {128, 128, 128, 0}},
    };
    for (const Named& n : names) {
        if (equalsIgnoreCase(text, n.name)) {
            out = n.color;
            return true;
        }
    }
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    int v[6];
    if (text.size() == 3) {
        // Each digit fills both halves of its channel: "f80" gives 15 15 8 8 0 0, so red 255,
        // green 136, blue 0.
        for (int i = 0; i < 3; ++i) v[2 * i] = v[2 * i + 1] = hexDigit(text[i]);
    } else if (text.size() == 6) {
        for (int i = 0; i < 6; ++i) v[i] = hexDigit(text[i]);
    } else {
        return false;
    }
    for (int d : v)
        if (d < 0) return false;
    out = RGBQUAD{BYTE(v[4] * 16 + v[5]), BYTE(v[2] * 16 + v[3]), BYTE(v[0] * 16 + v[1]), 0};
    return true;
}

}  // namespace limn::io
