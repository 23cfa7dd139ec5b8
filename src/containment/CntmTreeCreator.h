// CntmTreeCreator: turns the tracer's result tree into the exported containment tree.
//
// The trace tree (ListOfOutLines records) follows the order in which regions were grown: every
// record O has as children the outlines of the region on its far side (the first child is the
// region's outer outline, its "extern frame") and as parts the closed pieces of that region.
// The creator walks outward from the seed region to the image border along the chain of extern
// frames, one node per level, each level's node becoming a hole of the next; the holes of every
// region are built inward. A child is free when its isFrame flag is set and attached when it is
// clear (it touches its parent at two points or more and so cuts the region into pieces); the
// pieces are the parts whose isFrame flag is clear. Free holes of a cut region are placed into
// the piece met first by a ray cast from the hole's start point towards smaller x.
//
// Result: a tree of ExportOutLineTree nodes, each a coloured outline (type 0) or a frame
// (type 1, no colour of its own; it takes the colour of the node that holds it), owned by the
// ExportOutLinesStruct holder. The trace tree is only read (apart from the root's allHolesFree
// flag, which is set) and stays with its owner.
//
// Every walk whose depth follows the data (nesting of holes, chain of enclosing regions, tree
// editing) runs on an explicit work stack, so nesting thousands deep needs no call stack.
// No exception leaves a public operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <vector>

#include "records/ExportOutLineTree.h"
#include "records/ListOfOutLines.h"
#include "records/Walker.h"

class CntmTreeCreator {
public:
    // Result of the bounding-box test of two outlines.
    enum Compare {
        firstInSecond = 0,  // the first box lies inside the second and the boxes differ
        secondInFirst = 1,  // the second box lies inside the first (also for equal boxes)
        notNested = 2,      // neither lies inside the other
    };

    // One creator serves one image size. It is valid when width and height are positive, the
    // pixel count fits a 32-bit position, and the mark map and the walker could be allocated.
    CntmTreeCreator(int width, int height);
    ~CntmTreeCreator();
    CntmTreeCreator(const CntmTreeCreator&) = delete;
    CntmTreeCreator& operator=(const CntmTreeCreator&) = delete;

    bool isValid() const { return m_valid; }

    // Builds the containment tree of the trace result |all| into |holder|.
    // - false: the creator is not valid, |all| is of another size, or the tree could not be
    //   built completely (an allocation failed or a record of the trace tree is malformed);
    //   the holder is not touched and nothing built is kept.
    // - true with the holder untouched: |all| has no root.
    // - true otherwise: the holder's width is the image width and its root the new tree (the
    //   tree it held before is deleted). The holder owns the tree.
    // The trace tree stays the caller's; only its root's allHolesFree flag is set.
    bool createCntmTree(ExportOutLinesStruct& holder, AllOutLines all);

    // Computes a record's bounding box (max x, max y, min x, min y) into its bounds.
    void set4Bounds(ListOfOutLines* o);
    // Box test of two records; a box not yet computed (max x negative) is computed first.
    Compare cmp1and2_OL_4boundsTest(ListOfOutLines* a, ListOfOutLines* b);

    // Gives every frame the colour of the node that holds it, frames inside frames inheriting
    // in turn (pre-order, list order).
    void editExTree(ExportOutLineTree* t);
    // Converts node |t| and its direct holes into a list of ListOfOutLines records: t's record
    // first, then one record per direct hole in the reverse order of the hole list, each with
    // the colour of its own node. The records take over the direction strings of t and of its
    // direct holes (those nodes keep count 0 and no string); deeper nodes are left intact.
    // t is not deleted. Null for a null t or when t's record cannot be created. The caller
    // owns the list.
    ListOfOutLines* convertToOldFasionTree(ExportOutLineTree* t);

protected:
    // The outward walk from record |o| with |prev|, the node of the previous level (owned by
    // the walk from here on). Returns the outermost node.
    ExportOutLineTree* createCntmTreeExpanding(ExportOutLineTree* prev, ListOfOutLines* o);
    // The node of child |c| with its whole subtree; null when its node cannot be created.
    ExportOutLineTree* createCntmTreeCollapsing(ListOfOutLines* c);

    void set4Bounds(ExportOutLineTree* t);
    Compare cmp1and2_OL_4boundsTest(ExportOutLineTree* a, ExportOutLineTree* b);
    // Moves the link whose node has the largest box to the head of t's list.
    void setLargestHoleFirst(ExportOutLineTree* t);
    // The assembled parts of |o| (isFrame clear) become outlines at the head of t's list.
    void addPartsToFrame(ExportOutLineTree* t, ListOfOutLines* o);
    // Nests |f| into |t| (taking ownership of f): an outline becomes t's second hole (or its
    // only one); a frame gives its holes to the end of t's list and is deleted.
    void addFrameToFrame(ExportOutLineTree* t, ExportOutLineTree* f);
    // addFrameToFrame into the node of t's first link (f is deleted when there is none).
    void addFrameToFirstHole(ExportOutLineTree* t, ExportOutLineTree* f);
    void createEmptyFirstHole(ExportOutLineTree* t);
    void markFirstHoleAsFrame(ExportOutLineTree* t);
    bool doesFrameBoundBitmap(ExportOutLineTree* t);

    // Child selectors: the NonExtern forms skip o's first child (its extern frame).
    ListOfOutLines* getExternFrame(ListOfOutLines* o);
    ListOfOutLines* getFirstFreeHole(ListOfOutLines* o);
    ListOfOutLines* getFirstNonExternFreeHole(ListOfOutLines* o);
    ListOfOutLines* getFirstNonFreeHole(ListOfOutLines* o);
    ListOfOutLines* getFirstNonExternNonFreeHole(ListOfOutLines* o);
    ListOfOutLines* getNextFreeHole(ListOfOutLines* c);
    ListOfOutLines* getNextNonFreeHole(ListOfOutLines* c);
    bool isFrameOutLine(ListOfOutLines* o);
    bool areAllHolesFree(ListOfOutLines* o);

    // Hole adders: every child taken is built with createCntmTreeCollapsing.
    void addFreeHolesWhenAllOfThemAreFree(ExportOutLineTree* t, ListOfOutLines* o);
    void addFreeHolesExceptExternWhenAllOfThemAreFree(ExportOutLineTree* t, ListOfOutLines* o);
    void addNonFreeHolesToFrame(ExportOutLineTree* t, ListOfOutLines* o);
    void addNonFreeHolesExceptExternToFrame(ExportOutLineTree* t, ListOfOutLines* o);

    // --- Hole placement (HolePlacement.cpp) ---
    // Clears the mark map where it was drawn since the last clear.
    void cleanBuffer();
    void markFrame(ExportOutLineTree* t);
    // Draws t's outline into the mark map with the value v.
    void markFrame(ExportOutLineTree* v, ExportOutLineTree* t);
    void markHoles(ExportOutLineTree* t);
    // Build the subtrees of o's free children (all, or those after the first) and queue them
    // at the front of the pending list in child order. The first argument is not used.
    void treatFreeHoles(ExportOutLineTree* t, ListOfOutLines* o);
    void treatFreeHolesExceptExtern(ExportOutLineTree* t, ListOfOutLines* o);
    // Places queued subtrees from the front until one has no container; returns that one
    // (now the caller's) or null when the queue was emptied.
    ExportOutLineTree* addFreeHolesToAppropriateParts();
    // The node drawn at h's start point, or else at the first marked pixel left of it in its
    // row; null when none (so a start in column 0 has a container only when it is drawn).
    ExportOutLineTree* getContainer(ExportOutLineTree* h);
    // Replaces a direction string by its reversal (same start point, same closed path).
    void invertOutLineDir(unsigned char*& dirs, int count);

    // One placement pass after drawing: places every queued hole by the ray and nests each
    // hole that has no container in |own|, the node whose pass this is, so the queue is empty
    // afterwards and no region is lost.
    void placePendingHoles(ExportOutLineTree* own);

    int32_t m_width = 0;
    int32_t m_height = 0;
    // One entry per pixel position: 0 where no outline is drawn, else 1 + the index of the
    // drawing node in m_markNodes. Allocated once, zero-filled; only drawn entries are cleared.
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], FreeDeleter> m_markMap;
    size_t m_markMapBytes = 0;
    bool m_valid = false;
    // Subtrees of free holes waiting to be placed, used at the front. Empty between placement
    // passes; anything left (only after a failure) is deleted by the creator.
    std::list<ExportOutLineTree*> m_pendingHoles;
    std::unique_ptr<Walker> m_walker;

private:
    int32_t startPosOf(const ListOfOutLines* o) const;
    // Queues built subtrees (given in child order) at the front of the pending list.
    void queueAtFront(std::vector<std::unique_ptr<ExportOutLineTree>>& built);
    // Moves the first marked position before |pos| in its row into |found|; false when none.
    bool findMarkedLeft(int32_t pos, int32_t rowStart, int32_t& found);
    void buildRowIndex();
    void discardPending();

    size_t m_mapEntries = 0;
    std::vector<ExportOutLineTree*> m_markNodes;  // nodes drawn since the last clear
    std::vector<int32_t> m_drawn;                 // positions written since the last clear
    std::vector<int32_t> m_rowIndex;              // m_drawn sorted, built on demand
    bool m_rowIndexValid = false;
    size_t m_scanned = 0;     // pixels scanned directly since the last clear
    bool m_failed = false;    // set when a build step could not complete
};
