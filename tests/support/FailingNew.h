// Replaces the program's operator new so that a test can make every allocation fail: while
// limn::test::g_newFails is set, the plain forms throw std::bad_alloc and the nothrow forms
// return null. It defines the replacement functions, so include this header in one source file
// of a test executable only.
#pragma once

#include <cstdlib>
#include <new>

namespace limn::test {

inline bool g_newFails = false;

inline void* allocateOrFail(std::size_t n, bool nothrow) {
    if (g_newFails) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n ? n : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

}  // namespace limn::test

void* operator new(std::size_t n) { return limn::test::allocateOrFail(n, false); }
void* operator new[](std::size_t n) { return limn::test::allocateOrFail(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return limn::test::allocateOrFail(n, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return limn::test::allocateOrFail(n, true);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
