// The contour-tree component.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "limn/qvct.h"

namespace {

// Every record of a tree in pre-order (parents before their holes, holes in list order),
// without recursion. The platform sits below the records' walker (records/TreeWalk.h), so the
// contour tree keeps this walk of its own. Throws std::bad_alloc when the list cannot grow.
std::vector<QvCtree*> recordsOf(QvCtree* root) {
    std::vector<QvCtree*> records;
    if (!root) return records;
    std::vector<QvCtree::Holes*> stack;
    records.push_back(root);
    if (root->holes) stack.push_back(root->holes);
    while (!stack.empty()) {
        QvCtree::Holes* h = stack.back();
        stack.pop_back();
        if (h->next) stack.push_back(h->next);
        if (h->tree) {
            records.push_back(h->tree);
            if (h->tree->holes) stack.push_back(h->tree->holes);
        }
    }
    return records;
}

}  // namespace

QvCtree::~QvCtree() {
    std::free(dirs);
    delete[] points;
    // Release the nested records through a work list threaded through the elements' next
    // links, so that no destructor recurses.
    Holes* work = holes;
    holes = nullptr;
    while (work) {
        Holes* h = work;
        work = h->next;
        if (QvCtree* t = h->tree) {
            if (Holes* inner = t->holes) {
                Holes* tail = inner;
                while (tail->next) tail = tail->next;
                tail->next = work;
                work = inner;
                t->holes = nullptr;
            }
            delete t;
        }
        delete h;
    }
}

bool QvCtree::init(unsigned char* d, int n, int start, int w) {
    if (n < 0) return false;
    unsigned char* copy = static_cast<unsigned char*>(std::calloc(n > 0 ? size_t(n) : 1, 1));
    if (!copy) return false;
    if (d && n > 0) std::memcpy(copy, d, size_t(n));
    std::free(dirs);
    dirs = copy;
    count = d ? n : 0;
    startPos = start;
    width = w;
    return true;
}

QvCtree::Holes* QvCtree::addTail() {
    std::unique_ptr<QvCtree> t(new (std::nothrow) QvCtree);
    if (!t) return nullptr;
    auto* h = new (std::nothrow) Holes{t.get(), nullptr};
    if (!h) return nullptr;
    t.release();  // the element owns it now
    // The cached tail is only trusted while it still ends the list.
    if (!m_tail || m_tail->next || !holes) {
        m_tail = holes;
        while (m_tail && m_tail->next) m_tail = m_tail->next;
    }
    if (m_tail)
        m_tail->next = h;
    else
        holes = h;
    m_tail = h;
    return h;
}

bool QvCtree::newBezier(int n) {
    delete[] points;
    points = nullptr;
    if (n < 1) return false;
    points = new (std::nothrow) QvCtreePoint[size_t(n)]();
    return points != nullptr;
}

int QvCtree::holeCount() const {
    int n = 0;
    for (Holes* h = holes; h; h = h->next) ++n;
    return n;
}

extern "C" {

QvCtree* qvctr_newQvCtree(void) { return new (std::nothrow) QvCtree; }

void qvctr_deleteQvCtree(QvCtree* tree) { delete tree; }

void flipShiftCTree(QvCtree* tree, int, int height) {
    if (!tree || height < 1) return;
    const double top = double(height) + 0.5;
    // The records are listed before any is changed, so running out of memory for the list
    // leaves the whole tree as it was rather than half flipped.
    std::vector<QvCtree*> records;
    try {
        records = recordsOf(tree);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (QvCtree* r : records) {
        if (!r->points) continue;
        for (int i = 0; i < r->bezierCount; ++i) {
            r->points[i].x -= 0.5;
            r->points[i].y = top - r->points[i].y;
        }
    }
}

void mergeIntoPalette(QvCtree* tree, RGBQUAD* palette, int count) {
    if (!tree || !palette || count < 1) return;
    // As in flipShiftCTree: all records or none.
    std::vector<QvCtree*> records;
    try {
        records = recordsOf(tree);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (QvCtree* r : records) {
        int red = int((r->color >> 16) & 0xFF), green = int((r->color >> 8) & 0xFF),
            blue = int(r->color & 0xFF);
        long best = -1;
        for (int i = 0; i < count; ++i) {
            long dr = palette[i].rgbRed - red, dg = palette[i].rgbGreen - green,
                 db = palette[i].rgbBlue - blue;
            long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                r->paletteIndex = i;
            }
        }
    }
}

}  // extern "C"
