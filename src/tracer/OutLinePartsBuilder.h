// OutLinePartsBuilder: builds the parts list of every outline of a trace tree, the closed
// outlines of the colour region that lies on the outline's far side, and cleans the parts lists
// of a finished tree into simple loops.
//
// Conventions. An outline is a start point and a ring of 4-direction steps (0 = +x, 1 = +y,
// 2 = -x, 3 = -y); point k is the pixel reached after k steps, point 0 the start point, and the
// last step leads back to point 0. Pixels index the point map by y * width + x. For the outline
// O being resolved, S is O run backwards (same start point, reversed steps); the children of O
// run along O in O's own direction where they share pixels with it.
//
// A region is one piece when no child touches O at two points or more: its parts are a copy of
// O followed by reversed copies of the children. Otherwise the children's stretches that leave
// O and come back to it (segments) cut it into pieces, and a walk along S assembles one closed
// part per piece, each run in O's direction, with its frame flag cleared.
//
// Ownership: every record inserted into a parts list belongs to the outline whose list holds it
// and is deleted with it. The builder owns only its work data (point map, segments, crossings,
// scratch outline) and keeps no reference to a tree between calls.
//
// Memory and time: the point map is one byte per pixel; each operation clears only the entries
// the previous one wrote, so a resolution costs time in the lengths of the outlines involved,
// not in the image size. Every search along S is bounded by one full turn, and the assembly
// walk and the tree pass use explicit work stacks, so no input depth can exhaust the call stack.
// No operation throws; allocation failures are not reported (a step is skipped or a fallback
// result is built, never a corrupt one).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "limn/platform.h"
#include "records/ListOfOutLines.h"
#include "records/OutLineChain.h"
#include "tracer/PartRecords.h"

class OutLinePartsBuilder {
public:
    // A position of the walk along S: the point index along S, the sub-state (0 or 1 at a
    // crossing, -1 elsewhere) and the point itself.
    struct WalkPosition {
        int index;
        int sub;
        POINT point;
    };

    // What starts at one point index of S: nothing, a segment, or a crossing.
    struct PointEntry {
        PartSegment* segment = nullptr;
        PartCrossing* crossing = nullptr;
    };

    // Point codes of the map during a resolution.
    enum : unsigned char {
        kFree = 0,          // not a point of S or of a child
        kOnParent = 1,      // point of S
        kUsed = 5,          // used by the walk
        kOnChild = 6,       // point of a child (also where it shares a pixel with S)
        kSegmentStart = 7,  // start point of a segment at which no segment ends
        kPending = 8,       // segment start or end set aside by the walk
        kCrossing = 10,     // crossing: its state lives in the PartCrossing of that point index
    };

    // Builds the work object for an image of |mapSize| pixels and |width| columns; the map is
    // allocated zeroed. isValid() is false when the sizes are not positive or memory is short.
    OutLinePartsBuilder(int mapSize, int width);
    ~OutLinePartsBuilder();
    OutLinePartsBuilder(const OutLinePartsBuilder&) = delete;
    OutLinePartsBuilder& operator=(const OutLinePartsBuilder&) = delete;

    bool isValid() const;

    // Lends the builder a table of mapSize entries (one per pixel position) that it may
    // overwrite during every resolution; it then finds points along the resolved outline there
    // instead of in a hash table of its own. The entries are verified on every read, so their
    // contents before a resolution do not matter. Null takes the loan back.
    void lendPositionTable(int32_t* table) { m_lentTable = table; }

    // Builds the parts list of |outline| from it and its children (inserted at the head of its
    // parts list). Attached children get their frame flag cleared; when no child is attached
    // the outline's allHolesFree flag is set. Children and their order are left in place.
    // Every part inserted is closed: when the assembly leaves a part that does not return to its
    // first point (or runs out of memory), its parts are replaced by the result for a region
    // that no child cuts (a copy of the outline, reversed copies of all children, every child
    // free, allHolesFree set), which covers the same region.
    void resolveParts(ListOfOutLines* outline);

    // Runs splitParts on every record of the tree reachable through child and next links (a
    // record, then its following siblings' subtrees, then its children), iteratively.
    void splitAllParts(ListOfOutLines* tree);

    // A new record with r's colour, count, start, a copy of r's directions, pixel count,
    // palette index and contour weight; links empty, frame flag set, status -1. Null when r is
    // null or memory is short. The caller owns the copy.
    static ListOfOutLines* copyOutLine(const ListOfOutLines* r);
    // Reverses an outline in place: the same closed path run the other way, same start point.
    void reverseOutLine(ListOfOutLines* r);

    // The steps of a resolution, in the order resolveParts runs them. They work on the state of
    // the resolution in hand (S, the map, the segments) and do nothing harmful outside one.

    // Classifies child c of the outline being resolved: free when fewer than two of its points
    // lie on S (a reversed copy goes to the head of the parts list), else attached (attached set,
    // frame flag cleared, its segments recorded).
    void findChildSegments(ListOfOutLines* c, bool& attached);
    // Cuts the segment of c that leaves S at |start| with c's step |index| and ends at the first
    // point of S reached (within one turn of c), and puts it at the head of the segment list.
    void recordSegment(ListOfOutLines* c, int index, POINT start);
    // Writes |code| at every point of r (after each step, so the start point last).
    void markPoints(const ListOfOutLines* r, unsigned char code);
    // Locates both ends of every segment along S, drops segments not found, fills the point
    // entries, makes the crossings and orders them.
    void indexSegments();
    // Sets every crossing's turn flag: set when, going forward along S from the crossing, the
    // outgoing segment's far end comes before the incoming segment's start.
    void orderCrossings();
    // The assembly walk from point |index| of S with sub-state |sub| at (x, y).
    void walkParts(int index, int sub, int x, int y);
    // Searches along S from pos (bounded by one full turn); on success pos is the stop, on
    // failure the position where the search gave up.
    bool findStop(WalkPosition& pos);
    bool findNextSegmentStart(WalkPosition& pos);
    // Appends S's steps from index a up to b (exclusive, wrapping) to the part, unless a = b
    // and (u = v or u = 0, v = 1); the part then ends at r, index b.
    void appendParentStretch(PartSegment* part, int a, int u, int b, int v, POINT r);
    // Appends seg's steps to the part, which then ends where seg ends.
    void appendSegment(PartSegment* part, const PartSegment* seg);
    // Turns a closed part into a record (S's colour, frame flag cleared) at the head of the
    // resolved outline's parts list, reversed so that it runs in the outline's direction. The
    // part's direction string passes to the record. A part that is not closed is not inserted;
    // it marks the resolution as failed instead.
    void makePartOutLine(PartSegment* part);
    // Index of (x, y) along r: 0 for the start point, else the first k in 1 .. count - 1 whose
    // point is (x, y); -10 when there is none.
    int indexOnOutLine(const ListOfOutLines* r, int x, int y) const;

    // Cuts every part of r that touches itself into simple loops, keeping the order, and deletes
    // parts shorter than 4 steps or retracing all their points.
    void splitParts(ListOfOutLines* r);
    // Examines the first record of |list|: returns it unlinked when it is simple (length 4 or
    // more), deletes it and returns null when it is degenerate, or splits off the loop that
    // closes first at a point it touches (inserted right behind it) and returns null.
    ListOfOutLines* takeSimpleLoop(ListOfOutLines*& list);

private:
    struct FreeDeleter {
        void operator()(void* p) const;
    };

    // Open-addressed map from a non-negative int (a map position or an index along S) to an
    // int. reset() costs time in proportion to the size asked for, not to the largest use.
    class IntTable {
    public:
        void reset(size_t expected);
        // Pointer to the value of key, or null when the key is absent.
        int32_t* find(int32_t key);
        // Pointer to the value of key; inserts |value| first when the key is absent.
        int32_t* insert(int32_t key, int32_t value);

    private:
        struct Slot {
            int32_t key = -1;  // -1: empty
            int32_t value = 0;
        };
        size_t slotOf(int32_t key) const;
        void grow();
        std::vector<Slot> m_slots;
        size_t m_mask = 0;
        size_t m_count = 0;
    };

    // The point entries of S: what starts at those point indices that have anything. Kept by
    // index in a table, so that their memory follows the number of segments, not S's length.
    class EntryMap {
    public:
        void reset(size_t expected);
        PointEntry* at(int index);  // null when nothing starts at that index
        void set(int index, PointEntry entry);

    private:
        IntTable m_index;
        std::vector<PointEntry> m_entries;
    };

    // Where the walk marks the end of a taken segment: a crossing's sub-state or a map point.
    struct EndMark {
        PartCrossing* crossing;
        int sub;  // crossing's incoming sub-state, -1 for a map point
        POINT point;
    };

    bool inMap(POINT p) const {
        return p.x >= 0 && p.x < width && p.y >= 0 &&
               int64_t(p.y) * width + p.x < int64_t(mapSize) && pointMap;
    }
    unsigned char readCode(POINT p) const {
        return inMap(p) ? pointMap[size_t(int64_t(p.y) * width + p.x)] : (unsigned char)kFree;
    }
    // The code at a walk position: from S's stored positions when S is closed (the position's
    // point is then S's point at its index), else from the point.
    unsigned char codeAt(const WalkPosition& pos) const {
        if (m_scratchClosed && pos.index >= 0 && size_t(pos.index) < m_scratchPos.size()) {
            const int32_t q = m_scratchPos[size_t(pos.index)];
            return q >= 0 ? pointMap[size_t(q)] : (unsigned char)kFree;
        }
        return readCode(pos.point);
    }
    int32_t positionOf(POINT p) const { return int32_t(int64_t(p.y) * width + p.x); }
    void writeCode(POINT p, unsigned char code);
    void clearPointMap();
    void step(POINT& p, unsigned char d) const {
        // Unsigned arithmetic: a damaged outline may leave the image, but never overflows.
        p.x = int32_t(uint32_t(p.x) + uint32_t(directions.dx[d & 3]));
        p.y = int32_t(uint32_t(p.y) + uint32_t(directions.dy[d & 3]));
    }
    int walkCode(WalkPosition& pos);
    void advance(WalkPosition& pos);
    void setAside(WalkPosition& pos);
    PartSegment* takeSegment(const WalkPosition& at);
    EndMark markSegmentEnd(const PartSegment* seg);
    void setEndMark(const EndMark& mark, unsigned char code);
    int indexAlongCurrent(POINT p);
    bool loadScratch(const ListOfOutLines* o);
    // markPoints of S with kOnParent, storing S's point positions on the way.
    void markScratch();
    void resolveAsOnePiece(ListOfOutLines* o);
    void discardPartsBefore(ListOfOutLines* o, ListOfOutLines* keep);
    bool returnsToStart(const PartSegment* part) const;
    void releaseResolution();
    void walkPartsImpl(int index, int sub, POINT p);
    void indexSegmentsImpl();

    // The builder's own fields first (size, width, the tables); the rest is work storage.
    PartCrossing* crossings = nullptr;  // crossings of the current resolution, owned
    OutLineChain directions;            // dx and dy tables
    ListOfOutLines* current = nullptr;  // outline being resolved, not owned
    int width = 0;                      // image width, for map positions
    std::unique_ptr<unsigned char[], FreeDeleter> pointMap;  // mapSize bytes, owned
    int mapSize = 0;                                         // width * height
    EntryMap pointEntries;                                   // by point index of S
    PartSegment* segments = nullptr;          // segments of the current resolution, owned
    std::unique_ptr<ListOfOutLines> scratch;  // S, the reversed copy of the resolved outline

    int m_scratchCapacity = 0;        // bytes allocated at scratch->dirs
    std::vector<int32_t> m_touched;   // map positions made non-zero since the last clear
    bool m_mapDirty = false;          // m_touched could not record a position: clear all
    bool m_childrenMarked = false;    // every child of the resolved outline is coded 6
    bool m_openPart = false;          // the walk of this resolution met a part that is not closed
    bool m_currentIndexed = false;    // m_currentIndex holds the current outline's points
    IntTable m_currentIndex;          // position -> first index along the resolved outline
    int32_t* m_lentTable = nullptr;   // per position: first index along it (lent, see above)
    std::vector<int32_t> m_currentPos;  // position of each point of the resolved outline, -1 off
    std::vector<int32_t> m_scratchPos;  // position of each point of S, -1 off the map
    bool m_scratchClosed = false;       // S's steps lead back to its start: m_scratchPos serves
    IntTable m_segmentLists;          // position -> first of the segments that start/end there
    std::vector<int32_t> m_listNext;  // link of those per-point lists
    std::vector<PartSegment*> m_listSegments;
    std::vector<PartSegment*> m_matched;  // matched segments in list order
    IntTable m_byEnd;                     // index along S -> the segment ending there
};
