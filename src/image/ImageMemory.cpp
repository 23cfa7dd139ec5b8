/*
 * Gets zeroed heap blocks, turning overflow, a test hook's refusal and exhaustion alike into null.
 */
#include "image/ImageMemory.h"

#include <cstdint>

#include "records/HugePages.h"

namespace limn::image {

void* zeroAlloc(size_t count, size_t size) {
    // Dividing keeps the test itself from overflowing, and checking size first avoids a division
    // by zero.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (limn_test_allocation_allowed && !limn_test_allocation_allowed()) return nullptr;
    void* p = std::calloc(count, size);
    // The product cannot wrap here, since the first check bounded it.
    if (p) adviseHugePages(p, count * size);
    return p;
}

}  // namespace limn::image
