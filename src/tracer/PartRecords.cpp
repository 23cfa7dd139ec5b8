/*
 * Grows the step strings of segments and parts, and frees segment and crossing lists with a loop.
 * A failed append keeps the steps already stored but sets broken, and every later append of one
 * step or more then fails too, so a string with a gap is never extended.
 */
#include "tracer/PartRecords.h"

#include <cstring>
#include <limits>

bool PartSegment::append(const unsigned char* steps, int n) {
    if (n <= 0) return true;
    if (broken || !steps) {
        broken = true;
        return false;
    }
    int64_t need = int64_t(length) + n;
    if (need > std::numeric_limits<int32_t>::max()) {
        broken = true;
        return false;
    }
    if (need > capacity) {
        // With capacity 16, length 10 and n 30, need is 40 and want goes 16, 32, 64.
        int64_t want = capacity > 0 ? capacity : 16;
        while (want < need) want *= 2;
        if (want > std::numeric_limits<int32_t>::max()) want = std::numeric_limits<int32_t>::max();
        // On failure realloc leaves the old block allocated, so directions must keep pointing to
        // it for the destructor to free.
        auto* grown = static_cast<unsigned char*>(std::realloc(directions, size_t(want)));
        if (!grown) {
            broken = true;
            return false;
        }
        directions = grown;
        capacity = int(want);
    }
    std::memcpy(directions + length, steps, size_t(n));
    length = int(need);
    return true;
}

void PartSegment::deleteList(PartSegment* head) {
    while (head) {
        PartSegment* next = head->next;
        head->next = nullptr;
        delete head;
        head = next;
    }
}

void PartCrossing::deleteList(PartCrossing* head) {
    while (head) {
        PartCrossing* next = head->next;
        head->next = nullptr;
        delete head;
        head = next;
    }
}
