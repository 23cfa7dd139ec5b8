// Makes the image model's buffer allocations fail on purpose: the next |skip| allocations
// succeed, every later one fails, until failAllocationsAfter(-1) (the default: no failures).
// It defines the hook that the library declares weakly (image/ImageMemory.h), so include this
// header in one source file of a test executable only.
#pragma once

namespace limn::test {

inline long g_allocationsLeft = -1;  // < 0: never fail

inline void failAllocationsAfter(long skip) { g_allocationsLeft = skip < 0 ? -1 : skip; }

}  // namespace limn::test

extern "C" bool limn_test_allocation_allowed(void) {
    if (limn::test::g_allocationsLeft == 0) return false;
    if (limn::test::g_allocationsLeft > 0) --limn::test::g_allocationsLeft;
    return true;
}
