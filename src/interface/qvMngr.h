// qvMngr: the output stage of a trace. It shortens the containment tree (drops outlines below
// the minimum length with everything nested in them), copies it into a new contour tree and
// converts every record's direction string into closed cubic Bezier points.
//
// The walks are iterative and visit records in the same order as a recursion would: a record,
// then the records nested in it in list order, depth first.
#pragma once

#include "limn/qvct.h"
#include "records/ExportOutLineTree.h"

class qvMngr {
public:
    qvMngr(int w, int h) : width(w), height(h) {}
    virtual ~qvMngr() = default;

    // Removes every node below |root| whose count is below |minSize|, with its subtree. The root
    // itself always stays; links without a node stay.
    void delSmallOutLn(int minSize, ExportOutLineTree* root);
    void delSmallOutLnRec(int minSize, ExportOutLineTree* node);

    // out := a new contour tree holding a copy of |root|'s tree (same shape and order). False
    // when no tree can be created (out null) or a record cannot be added (the records copied so
    // far stay in out, which belongs to the caller either way).
    bool createQvCTree(QvCtree*& out, ExportOutLineTree* root, int width);
    bool createQvCTreeRecurs(QvCtree* q, ExportOutLineTree* node, int width);

    // Converts one record's outline into 3n + 1 Bezier points with the given line tolerance.
    // An outline without segments keeps no points (true). False when the point array cannot be
    // allocated.
    bool convBmToBezier(QvCtree* q, int tolerance, int width);
    // Converts a record and every record nested in it, parents first; false at the first failure.
    bool convBmToBezierRecurs(QvCtree* q, int tolerance, int width);

    int width;
    int height;
};
