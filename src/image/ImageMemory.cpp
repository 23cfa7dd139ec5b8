/*
 * Allocates zero-filled heap blocks, giving null on size overflow, a test hook's refusal or
 * exhausted memory.
 */
#include "image/ImageMemory.h"

#include <cstdint>

namespace limn::image {

void* zeroAlloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (limn_test_allocation_allowed && !limn_test_allocation_allowed()) return nullptr;
    return std::calloc(count, size);
}

}  // namespace limn::image
