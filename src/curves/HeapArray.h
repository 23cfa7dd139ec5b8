// HeapArray: an owning, zero-filled array on the C heap for the converter's working buffers.
//
// The converter detects failed allocations by null results (an array that cannot be allocated
// leaves the curve data marked not valid instead of throwing), so its buffers come from calloc
// and are released with free. The element type must be trivially copyable; a zero-filled
// element is every field 0 / false / 0.0.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <class T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>, "HeapArray holds plain records only");

public:
    HeapArray() = default;
    ~HeapArray() { std::free(m_ptr); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    HeapArray(HeapArray&& other) noexcept : m_ptr(other.m_ptr), m_size(other.m_size) {
        other.m_ptr = nullptr;
        other.m_size = 0;
    }
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            std::free(m_ptr);
            m_ptr = other.m_ptr;
            m_size = other.m_size;
            other.m_ptr = nullptr;
            other.m_size = 0;
        }
        return *this;
    }

    // Releases the old contents and allocates |n| zero-filled elements. False (and empty) when
    // n is 0 or the memory cannot be had.
    bool allocate(size_t n) {
        reset();
        if (n == 0) return false;
        m_ptr = static_cast<T*>(std::calloc(n, sizeof(T)));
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
        std::memcpy(static_cast<void*>(m_ptr), other.m_ptr, other.m_size * sizeof(T));
        return true;
    }
    void reset() {
        std::free(m_ptr);
        m_ptr = nullptr;
        m_size = 0;
    }

    T* get() const { return m_ptr; }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T& operator[](size_t i) const { return m_ptr[i]; }

private:
    T* m_ptr = nullptr;
    size_t m_size = 0;
};
