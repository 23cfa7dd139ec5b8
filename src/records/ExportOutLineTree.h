// ExportOutLineTree: a node of the containment tree, one closed outline marked as a frame or as
// a coloured outline, owning the list of nodes nested directly inside it. ExportOutLinesStruct:
// the holder of a finished tree.
//
// Ownership: a node owns its direction string and its hole list; each HoleLink owns its node
// and the rest of the list. Deleting a node deletes everything nested in it, iteratively.
//
// Tail: the node keeps a pointer to the last link of its list so that appending in a loop costs
// constant time. Code that edits |holes| directly, without the operations below, must call
// resetTail() afterwards.
#pragma once

#include <cstdint>

#include "limn/platform.h"

class ListOfOutLines;
struct ExportOutLineTree;

struct HoleLink {
    ExportOutLineTree* tree = nullptr;  // owned; null while a first place is reserved
    HoleLink* next = nullptr;           // owned
    ~HoleLink();                        // deletes the node and the rest of the list
    HoleLink() = default;
    HoleLink(ExportOutLineTree* t, HoleLink* n) : tree(t), next(n) {}
    HoleLink(const HoleLink&) = delete;
    HoleLink& operator=(const HoleLink&) = delete;
};

struct ExportOutLineTree {
    int32_t type = 1;              // 1 = frame, 0 = outline
    HoleLink* holes = nullptr;     // first link of the nested nodes, owned
    int32_t valid = 1;             // 0 when the copy of the direction string failed
    int32_t bounds[4] = {-1, -1, -1, -1};
    unsigned char* dirs = nullptr; // direction string, owned
    int32_t count = 0;             // number of steps
    int32_t startPos = 0;          // start point as y * width + x
    RGBQUAD color{0, 0, 0, 0};     // blue, green, red, reserved

    // A frame node holding a copy of |count| bytes of |d|; with a null |d| no string, count 0,
    // start 0. valid is 0 when the copy could not be allocated (or count is negative).
    ExportOutLineTree(const unsigned char* d, int count, int startPos);
    ~ExportOutLineTree();
    ExportOutLineTree(const ExportOutLineTree&) = delete;
    ExportOutLineTree& operator=(const ExportOutLineTree&) = delete;

    void setTypeAsFrame() { type = 1; }
    void setTypeAsOutLine() { type = 0; }
    // color from a colour with red in bits 0-7, green 8-15, blue 16-23; reserved unchanged.
    void setColor(uint32_t c);
    // The colour as red | green << 8 | blue << 16.
    uint32_t colorRef() const;

    bool addHoleAtHead(const unsigned char* d, int count, int startPos);
    bool insertHoleAtHead(ExportOutLineTree* t);
    bool insertHoleAfterHead(ExportOutLineTree* t);
    // Moves other's whole list to the end of this one; nothing for null or this node itself.
    void moveAddHolesToTail(ExportOutLineTree* other);
    // Deletes other's list and gives it this node's; nothing for null or this node itself.
    void moveReplaceHoles(ExportOutLineTree* other);
    void moveFirstHole(ExportOutLineTree* other);
    void moveHolesToFirstOne();
    // Unlinks the first link and returns it (its next cleared); null for an empty list.
    HoleLink* takeFirstLink();
    // Appends a link at the end of the list in constant time.
    void appendLink(HoleLink* link);
    void resetTail();
    HoleLink* lastLink();

    // Preview painting into a caller's 32-bit buffer (image operations).
    static void prnOutLinesToDIB(RGBQUAD* pixels, int width, int height, ExportOutLineTree* root);

    // Deletes a node and everything nested in it without recursion; null is accepted.
    static void deleteTree(ExportOutLineTree* root) { delete root; }

private:
    HoleLink* m_tail = nullptr;
};

struct ExportOutLinesStruct {
    ExportOutLineTree* root = nullptr;  // owned
    int32_t width = 0;
    ExportOutLinesStruct(ExportOutLineTree* r, int w) : root(r), width(w) {}
    ~ExportOutLinesStruct() { delete root; }
    ExportOutLinesStruct(const ExportOutLinesStruct&) = delete;
    ExportOutLinesStruct& operator=(const ExportOutLinesStruct&) = delete;
    // Replaces the root, deleting the old tree first.
    void setRoot(ExportOutLineTree* r) {
        if (r != root) delete root;
        root = r;
    }
};

// Converts one node and its directly nested nodes into ListOfOutLines records (the node first,
// then the holes in reverse list order, all with the node's colour) and deletes the node; the
// caller's pointer becomes null. Null when the first record cannot be created (the node is
// then left to the caller).
ListOfOutLines* convertExpIntoOldOl(ExportOutLineTree*& node, int width);
