// HeapArray: an owning, zero-filled array on the C heap for the converter's working buffers.
//
// The converter detects failed allocations by null results (an array that cannot be allocated
// leaves the curve data marked not valid instead of throwing), so its buffers come from calloc
// and are released with free, through a std::unique_ptr. The element type must be trivially
// copyable; a zero-filled element is every field 0 / false / 0.0.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

template <class T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>, "HeapArray holds plain records only");

public:
    HeapArray() = default;
    HeapArray(HeapArray&& other) noexcept
        : m_ptr(std::move(other.m_ptr)), m_size(std::exchange(other.m_size, 0)) {}
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            m_ptr = std::move(other.m_ptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }

    // Releases the old contents and allocates |n| zero-filled elements. False (and empty) when
    // n is 0 or the memory cannot be had.
    bool allocate(size_t n) {
        reset();
        if (n == 0) return false;
        m_ptr.reset(static_cast<T*>(std::calloc(n, sizeof(T))));
        m_size = m_ptr ? n : 0;
        return m_ptr != nullptr;
    }
    // Makes this array an element-by-element copy of |other| (empty when other is empty).
    // False when the memory cannot be had; the array is then empty.
    bool copyFrom(const HeapArray& other) {
        if (this == &other) return true;
        if (!other.m_ptr) {
            reset();
            return true;
        }
        if (!allocate(other.m_size)) return false;
        std::memcpy(static_cast<void*>(m_ptr.get()), other.m_ptr.get(), other.m_size * sizeof(T));
        return true;
    }
    void reset() {
        m_ptr.reset();
        m_size = 0;
    }

    T* get() const { return m_ptr.get(); }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T& operator[](size_t i) const { return m_ptr[i]; }

private:
    struct FreeDeleter {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], FreeDeleter> m_ptr;
    size_t m_size = 0;
};
