// libFuzzer target: arbitrary bytes into the PNG, JPEG and BMP readers; an accepted image of at
// most 32 x 32 pixels goes on through the trace and the checks of TraceHarness.h.
#include <cstdio>

#include "TraceHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string violation = limn::fuzz::runDecodeInput(data, size);
    if (!violation.empty()) {
        std::fprintf(stderr, "fuzz_decode: %s\n", violation.c_str());
        __builtin_trap();
    }
    return 0;
}
