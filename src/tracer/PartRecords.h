// PartSegment and PartCrossing: the pieces from which OutLinePartsBuilder assembles the closed
// parts of a region.
//
// S is the outline being resolved, run backwards (its reversed copy). A segment is a stretch of a
// child outline that leaves S at one point and reaches S again at another; a crossing is a point
// of S where one segment ends and another starts. Both live in singly linked lists owned by the
// builder and are freed iteratively, so a list of any length can be released.
#pragma once

#include <cstdint>
#include <cstdlib>

struct PartSegment {
    unsigned char* directions = nullptr;  // owned (C heap), |length| steps, room for |capacity|
    int length = 0;
    int startX = 0, startY = 0;  // where the segment leaves S
    int endX = 0, endY = 0;      // where it reaches S again
    int startIndex = -1;         // index of the start point along S, -1 until located
    int endIndex = -1;           // index of the end point along S, -1 until located
    PartSegment* next = nullptr;
    int capacity = 0;     // bytes allocated at directions
    bool taken = false;   // the assembly walk has used this segment
    bool broken = false;  // an append could not grow the string; the part is not closed

    PartSegment() = default;
    ~PartSegment() { std::free(directions); }
    PartSegment(const PartSegment&) = delete;
    PartSegment& operator=(const PartSegment&) = delete;

    // Appends |n| steps, growing the string geometrically; false (and broken set) when it cannot.
    bool append(const unsigned char* steps, int n);

    // Deletes a list linked through next, without recursion; null is accepted.
    static void deleteList(PartSegment* head);
};

struct PartCrossing {
    PartSegment* incoming = nullptr;  // the segment that ends here (not owned)
    unsigned char state[2] = {6, 7};  // sub-states 0 and 1; 6 and 7 both mean free
    PartSegment* outgoing = nullptr;  // the segment that starts here (not owned)
    unsigned char turn = 0;           // set: a walk arriving on incoming goes on into outgoing
    int index = 0;                    // point index along S
    PartCrossing* next = nullptr;

    // The sub-state that belongs to the outgoing segment: 1 when turn is set, else 0; the other
    // one belongs to the incoming segment.
    int outgoingState() const { return turn ? 1 : 0; }
    int incomingState() const { return turn ? 0 : 1; }

    static void deleteList(PartCrossing* head);
};
