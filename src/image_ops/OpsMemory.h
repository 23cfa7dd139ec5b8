// Zero-filled C-heap allocation for the image operations, with a switch for tests that need an
// allocation to fail. Buffers that the image model frees with std::free (its index buffer and
// header block) come from here, as do the operations' own work buffers.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace limn::ops {

// std::calloc(count, size); null when memory runs out, when count * size overflows, or when
// a failure was requested with failAllocationsAfter().
void* zeroAlloc(size_t count, size_t size);

// Test support: the next |skip| calls of zeroAlloc succeed, every later call fails, until
// the switch is reset with a negative |skip| (the default state: no failures). Not for use
// by hosts; the switch is process-wide.
void failAllocationsAfter(long skip);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using CBuffer = std::unique_ptr<T[], FreeDeleter>;

template <class T>
CBuffer<T> allocBuffer(size_t count) {
    return CBuffer<T>(static_cast<T*>(zeroAlloc(count ? count : 1, sizeof(T))));
}

}  // namespace limn::ops
