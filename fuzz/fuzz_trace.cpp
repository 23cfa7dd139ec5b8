// libFuzzer target: random small images through the one-call trace, every entry point, and the
// checks of TraceHarness.h on the result. The input layout is described at decodeTraceInput.
#include <cstdio>

#include "TraceHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string violation = limn::fuzz::runTraceInput(data, size);
    if (!violation.empty()) {
        std::fprintf(stderr, "fuzz_trace: %s\n", violation.c_str());
        __builtin_trap();
    }
    return 0;
}
