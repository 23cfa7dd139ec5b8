// A hint for large per-pixel buffers: back them with huge pages.
//
// The tracer and the region stage read and write their per-pixel tables at scattered places
// along the outlines. On images of several megapixels, with ordinary 4 KB pages, nearly every
// row a ring crosses then costs a page-table walk; 2 MB pages keep those tables within the
// processor's translation cache. Only a hint: it changes no result.
#pragma once

#include <cstddef>
#include <vector>

namespace limn {

// Asks the system to back the whole 2 MB pages inside [p, p + bytes) with huge pages when they
// are first touched. Nothing happens for buffers under a few megabytes, for pages already
// touched, or where the system has no such pages.
void adviseHugePages(const void* p, size_t bytes);

// Has the system provide the pages of [p, p + bytes) now, on up to |threads| threads (0: every
// core), instead of one page fault at a time at the first writes: on a buffer of tens of
// megabytes and more, those faults (each a page cleared) take longer than the filling itself.
// Only for buffers of at least 256 KB and only where the system offers it; no content changes.
void prefaultPages(void* p, size_t bytes, int threads);

// Sets |v| to |n| copies of |value| in room that was given the hint, and whose pages were
// provided on |threads| threads (0: every core), before it was filled.
template <class T>
void assignLarge(std::vector<T>& v, size_t n, const T& value, int threads = 1) {
    if (v.capacity() < n) {
        std::vector<T>().swap(v);
        v.reserve(n);
        adviseHugePages(v.data(), n * sizeof(T));
        prefaultPages(v.data(), n * sizeof(T), threads);
    }
    v.assign(n, value);
}

}  // namespace limn
