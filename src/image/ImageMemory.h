// Zero-filled C-heap buffers of the image model and its operations.
//
// The model detects a failed allocation by a null result and reports it with its "Cannot
// allocate memory" message instead of throwing, so its buffers come from zeroAlloc and are
// owned by CBuffer (a std::unique_ptr that releases with std::free). The index buffer that a
// tracer takes over is such a buffer.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace limn::image {

// std::calloc(count, size); null when memory runs out or count * size overflows. Large
// buffers are asked to be backed by huge pages (records/HugePages.h).
void* zeroAlloc(size_t count, size_t size);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using CBuffer = std::unique_ptr<T[], FreeDeleter>;

// |count| zero-filled elements (at least one is allocated); null when memory runs out.
template <class T>
CBuffer<T> allocBuffer(size_t count) {
    return CBuffer<T>(static_cast<T*>(zeroAlloc(count ? count : 1, sizeof(T))));
}

}  // namespace limn::image

// Test builds define this function to make allocations fail on purpose (tests/support/
// FailAllocations.h): zeroAlloc asks it before every allocation and returns null when it
// answers false. The library only declares it, weakly, so in every other build the reference
// stays unresolved and nothing is asked.
extern "C" bool limn_test_allocation_allowed(void) __attribute__((weak));
