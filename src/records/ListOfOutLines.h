// ListOfOutLines: one outline with the colour, pixel count and palette entry of the region
// behind it, and a node of the tracer's result tree. AllOutLines: the result of one trace.
//
// A record owns its direction string and the records at child, next, parts and substitute;
// deleting a record deletes everything reachable from it, exactly once and without recursion,
// so a sibling list of any length or a tree of any depth can be deleted. A record that is to
// leave a list alone must have its next cleared first.
#pragma once

#include <cstdint>

#include "limn/platform.h"

class ListOfOutLines {
public:
    int32_t status = -1;           // mark of the double-line elimination: 1 kept, 0 double
    POINT start{-1, -1};           // start point of the outline
    unsigned char* dirs = nullptr; // direction string, |count| bytes, owned
    int32_t count = 0;             // number of steps
    int32_t bounds[4] = {-1, -1, -1, -1};  // max x, max y, min x, min y; -1 = not computed
    int32_t pixelCount = -1;       // pixel count of the region behind the outline
    int32_t paletteIndex = 0;      // palette entry nearest to the region colour
    uint32_t color = 0;            // region colour, red in bits 0-7, green 8-15, blue 16-23
    int32_t contourWeight = 0;     // pixels enclosed
    bool isFrame = true;           // cleared on attached children and on assembled parts
    bool allHolesFree = false;     // no child of the outline is attached
    ListOfOutLines* child = nullptr;       // first child, owned
    ListOfOutLines* next = nullptr;        // next sibling, owned
    ListOfOutLines* parts = nullptr;       // parts list, owned
    ListOfOutLines* substitute = nullptr;  // substitute record, owned

    explicit ListOfOutLines(uint32_t c) : color(c) {}
    ListOfOutLines() = default;
    ~ListOfOutLines();
    ListOfOutLines(const ListOfOutLines&) = delete;
    ListOfOutLines& operator=(const ListOfOutLines&) = delete;

    // Replaces the direction string by a copy of |n| bytes of |data| and sets count and start.
    // The new buffer is allocated first: on failure (or n < 0) the record keeps its old string,
    // count and start and the result is false. n = 0 stores an allocated empty string.
    bool FreeAllocAndPutData(const void* data, int32_t n, POINT start);
    // Copies the direction string into |dest| and sets count, start and index (0). Nothing is
    // written when the record has no string or dest is null. The caller provides |count| bytes.
    void GetData(void* dest, int& count, POINT& start, int& index) const;
    // As GetData, but refuses (false, nothing written) when |capacity| is below the count.
    bool GetData(void* dest, int capacity, int& count, POINT& start, int& index) const;

    // Each creates a record with colour |c|; when it cannot, it returns this record, which the
    // caller must compare with before using the result.
    ListOfOutLines* AllocAndAddHead(uint32_t c);    // new.next = this; returns new head
    ListOfOutLines* AllocAndAddToHead(uint32_t c);  // inserted right after this record
    ListOfOutLines* AllocAndAddQueue(uint32_t c);   // this.next = new (this ends its queue)

    // Deletes a record and everything reachable from it without recursion; null is accepted.
    static void deleteTree(ListOfOutLines* root);
};

struct AllOutLines {
    ListOfOutLines* root = nullptr;  // result tree; owned by whoever holds the record
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;  // width * height
};
