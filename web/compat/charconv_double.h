// std::to_chars for double, for C++ libraries that lack it (libc++ before version 14, which
// emscripten 3.1 ships). Included before every source of the WebAssembly build; with a library
// that has these overloads it adds nothing.
//
// The results are those the standard asks for, so that the writers give the same text as in
// the native build: the fixed form with a given precision is the correctly rounded decimal
// (as printf's %.*f), and the plain form is the shortest text that reads back as the same
// double, in fixed or scientific notation, whichever is shorter (fixed on a tie).
#pragma once

#include <charconv>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace std {

namespace limn_compat {

inline to_chars_result copy_out(char* first, char* last, const char* text, int length) {
    if (length < 0 || length > last - first) return {last, errc::value_too_large};
    std::memcpy(first, text, static_cast<size_t>(length));
    return {first + length, errc()};
}

}  // namespace limn_compat

inline to_chars_result to_chars(char* first, char* last, double value, chars_format fmt,
                                int precision) {
    char text[400];
    int n = -1;
    if (fmt == chars_format::fixed)
        n = std::snprintf(text, sizeof text, "%.*f", precision, value);
    else if (fmt == chars_format::scientific)
        n = std::snprintf(text, sizeof text, "%.*e", precision, value);
    else
        n = std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (n >= static_cast<int>(sizeof text)) n = -1;
    return limn_compat::copy_out(first, last, text, n);
}

inline to_chars_result to_chars(char* first, char* last, double value) {
    char sci[64];
    int n = -1;
    // The fewest significant digits that read back as the same value.
    for (int digits = 1; digits <= 17; ++digits) {
        n = std::snprintf(sci, sizeof sci, "%.*e", digits - 1, value);
        if (digits == 17 || std::strtod(sci, nullptr) == value) break;
    }
    if (n < 0) return {last, errc::value_too_large};
    // The same digits in fixed notation, when that is not longer.
    const char* e = std::strchr(sci, 'e');
    if (e != nullptr) {
        const int exponent = std::atoi(e + 1);
        int significant = 0;
        for (const char* p = sci; p < e; ++p)
            if (*p >= '0' && *p <= '9') ++significant;
        const int decimals = significant - 1 - exponent;
        char fixed[400];
        const int m = std::snprintf(fixed, sizeof fixed, "%.*f", decimals > 0 ? decimals : 0, value);
        if (m > 0 && m <= n && m < static_cast<int>(sizeof fixed))
            return limn_compat::copy_out(first, last, fixed, m);
    }
    return limn_compat::copy_out(first, last, sci, n);
}

inline to_chars_result to_chars(char* first, char* last, double value, chars_format fmt) {
    if (fmt == chars_format::general) return to_chars(first, last, value);
    char text[400];
    int n = -1;
    // The fewest decimals (fixed) or significant digits (scientific) that read back as the
    // same value.
    const int most = fmt == chars_format::fixed ? 340 : 16;
    for (int decimals = 0; decimals <= most; ++decimals) {
        n = std::snprintf(text, sizeof text, fmt == chars_format::fixed ? "%.*f" : "%.*e",
                          decimals, value);
        if (n < 0 || n >= static_cast<int>(sizeof text)) break;
        if (decimals == most || std::strtod(text, nullptr) == value) break;
    }
    if (n >= static_cast<int>(sizeof text)) n = -1;
    return limn_compat::copy_out(first, last, text, n);
}

}  // namespace std

#endif
