/*
 * Zeroed allocation behind one process-wide countdown, which failAllocationsAfter sets and
 * zeroAlloc uses up.
 */
#include "image_ops/OpsMemory.h"

#include <cstdint>

namespace limn::ops {

namespace {
long g_allocationsLeft = -1;  // < 0: never fail
}

void* zeroAlloc(size_t count, size_t size) {
    // Dividing avoids the wrap that count * size could suffer.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (g_allocationsLeft == 0) return nullptr;
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    return std::calloc(count, size);
}

void failAllocationsAfter(long skip) { g_allocationsLeft = skip < 0 ? -1 : skip; }

}  // namespace limn::ops
