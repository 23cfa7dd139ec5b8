/*
 * Fills a fixed array front to back through one index and reads it through another, without
 * wrapping round.
 */
#include "image/PositionQueue.h"

PositionQueue::PositionQueue(int32_t capacity)
    : m_positions(limn::image::allocBuffer<int32_t>(capacity > 0 ? size_t(capacity) : 0)),
      m_capacity(m_positions && capacity > 0 ? capacity : 0) {}

bool PositionQueue::push(int32_t pos) {
    // With capacity 4, m_write stops at 3, the last slot.
    if (!m_positions || m_write + 1 >= m_capacity) return false;
    m_positions[++m_write] = pos;
    if (m_read < 0) m_read = 0;
    return true;
}

int32_t PositionQueue::next() {
    if (m_read < 0 || m_read > m_write) return -1;
    return m_positions[m_read++];
}
