/*
 * Builds an outline as a run of direction bytes while tracking the point it has reached. Steps
 * enter through addStep, which calls reserve when the index passes the buffers' end, and closeArc
 * appends by the same path. Both buffers share one capacity, so they are allocated, grown and
 * freed together.
 */
#include "records/OutLineChain.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "records/Directions.h"

namespace limn {
void reverseDirections(unsigned char* dirs, int count) {
    if (!dirs || count <= 0) return;
    // With an odd count the middle step meets itself at i == j; both reads precede the writes, so
    // it is turned only once.
    for (int i = 0, j = count - 1; i <= j; ++i, --j) {
        unsigned char a = dirs[i], b = dirs[j];
        dirs[i] = static_cast<unsigned char>(opposite(b));
        dirs[j] = static_cast<unsigned char>(opposite(a));
    }
}
}  // namespace limn

OutLineChain::OutLineChain(int cap, int, int w) : width(w) {
    if (cap > 0) {
        dirs = static_cast<unsigned char*>(std::calloc(size_t(cap), 1));
        scratch = static_cast<unsigned char*>(std::calloc(size_t(cap), 1));
        if (!dirs || !scratch) {
            std::free(dirs);
            std::free(scratch);
            dirs = scratch = nullptr;
        } else {
            capacity = cap;
        }
    }
}

OutLineChain::~OutLineChain() {
    std::free(dirs);
    std::free(scratch);
}

bool OutLineChain::growExtra(int32_t) { return true; }

bool OutLineChain::reserve(int64_t n) {
    if (n <= capacity) return true;
    if (n > std::numeric_limits<int32_t>::max()) return false;
    // Doubling in 64 bits cannot overflow here: without buffers, n = 100 gives 64, then 128.
    int64_t want = capacity > 0 ? capacity : 64;
    while (want < n) want *= 2;
    if (want > std::numeric_limits<int32_t>::max()) want = std::numeric_limits<int32_t>::max();
    // The old buffers stay until both new ones exist, so a failed allocation loses no steps.
    auto* d = static_cast<unsigned char*>(std::calloc(size_t(want), 1));
    auto* s = static_cast<unsigned char*>(std::calloc(size_t(want), 1));
    if (!d || !s) {
        std::free(d);
        std::free(s);
        return false;
    }
    if (dirs) std::memcpy(d, dirs, size_t(capacity));
    if (scratch) std::memcpy(s, scratch, size_t(capacity));
    std::free(dirs);
    std::free(scratch);
    dirs = d;
    scratch = s;
    int32_t old = capacity;
    capacity = int32_t(want);
    if (!growExtra(capacity)) {
        capacity = old;  // dirs and scratch stay larger, which is harmless
        return false;
    }
    return true;
}

bool OutLineChain::addStep(int d, int i) {
    if (!dirs || i < 0) return false;
    if (i >= capacity && !reserve(int64_t(i) + 1)) return false;
    dirs[i] = static_cast<unsigned char>(d);
    // Rises even when i overwrites a stored step, so count stays right only if i == count, as in
    // appendStep.
    ++count;
    curPos.x += dx[d & 3];
    curPos.y += dy[d & 3];
    return true;
}

bool OutLineChain::closeArc() {
    if (!dirs || count < 1) return false;
    return appendStep(limn::opposite(dirs[0]));
}
