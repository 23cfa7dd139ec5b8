// PositionQueue: the flood queue of the colour restitution. A fixed array of pixel positions
// with a read index and a write index; positions are never removed, so after a flood the queue
// still lists every filled position and rewind() replays them.
#pragma once

#include <cstdint>

#include "image/ImageMemory.h"

class PositionQueue {
public:
    // Room for |capacity| positions (at least 0). isValid() is false when the array could not
    // be allocated; such a queue accepts nothing.
    explicit PositionQueue(int32_t capacity);
    PositionQueue(const PositionQueue&) = delete;
    PositionQueue& operator=(const PositionQueue&) = delete;

    bool isValid() const { return m_positions != nullptr; }
    int32_t capacity() const { return m_capacity; }

    // Stores |pos| after the last one written; a read index of -1 becomes 0. False (nothing
    // stored) when the queue is full or has no array.
    bool push(int32_t pos);
    // The position at the read index, which then moves on; -1 when the read index is -1 or
    // beyond the last position written.
    int32_t next();
    // Reading starts again at the first position (read index 0, or -1 when empty).
    void rewind() { m_read = m_write < 0 ? -1 : 0; }
    // Empties the queue (both indices -1).
    void clear() { m_read = m_write = -1; }

    bool empty() const { return m_write < 0; }
    // Number of positions written since the last clear.
    int32_t size() const { return m_write + 1; }
    // Position number |i| (0 <= i < size()).
    int32_t at(int32_t i) const { return m_positions[i]; }

private:
    limn::image::CBuffer<int32_t> m_positions;
    int32_t m_capacity = 0;
    int32_t m_read = -1;
    int32_t m_write = -1;
};
