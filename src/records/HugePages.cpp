#include "records/HugePages.h"

#include <algorithm>
#include <cstdint>

#include "records/ParallelFor.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace limn {

void adviseHugePages(const void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (!p || bytes < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
    // (A refusal, on a system without transparent huge pages, leaves ordinary pages.)
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefaultPages(void* p, size_t bytes, int threads) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr size_t kMin = size_t(256) << 10;
    if (!p || bytes < kMin) return;
    // Whole pages only: the first and the last may be shared with other allocations.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (end <= begin) return;
    // Pieces cut at 2 MB boundaries, so that no huge page is shared by two threads: about two
    // a thread, of 2 to 8 MB.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t grid = begin & ~(kHuge - 1);
    const uintptr_t share = (end - grid) / (2 * uintptr_t(threadCount(threads)));
    const uintptr_t piece =
        std::clamp<uintptr_t>((share + kHuge - 1) & ~(kHuge - 1), kHuge, 4 * kHuge);
    const size_t pieces = size_t((end - grid + piece - 1) / piece);
    // (A refusal, on a system that cannot do it, leaves the faults to the first writes.)
    parallelFor(pieces, threads, [&](size_t i) {
        const uintptr_t a = std::max(begin, grid + i * piece);
        const uintptr_t b = std::min(end, grid + (i + 1) * piece);
        if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
    }, 1);
#else
    (void)p;
    (void)bytes;
    (void)threads;
#endif
}

}  // namespace limn
