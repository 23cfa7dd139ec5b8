#include "records/ListOfOutLines.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Pushes the list that starts at |head| (linked through next) onto the work list |work|.
// Each record is walked here once, when its list is pushed, so the whole deletion is linear.
void pushList(ListOfOutLines*& work, ListOfOutLines* head) {
    if (!head) return;
    ListOfOutLines* tail = head;
    while (tail->next) tail = tail->next;
    tail->next = work;
    work = head;
}

}  // namespace

void ListOfOutLines::deleteTree(ListOfOutLines* root) { delete root; }

ListOfOutLines::~ListOfOutLines() {
    std::free(dirs);
    dirs = nullptr;
    ListOfOutLines* work = nullptr;
    pushList(work, next);
    pushList(work, child);
    pushList(work, parts);
    pushList(work, substitute);
    next = child = parts = substitute = nullptr;
    while (work) {
        ListOfOutLines* r = work;
        work = r->next;
        r->next = nullptr;
        pushList(work, r->child);
        pushList(work, r->parts);
        pushList(work, r->substitute);
        r->child = r->parts = r->substitute = nullptr;
        delete r;  // its destructor finds nothing left to follow
    }
}

bool ListOfOutLines::FreeAllocAndPutData(const void* data, int32_t n, POINT s) {
    if (n < 0 || (n > 0 && !data)) return false;
    auto* buf = static_cast<unsigned char*>(std::calloc(n > 0 ? size_t(n) : 1, 1));
    if (!buf) return false;
    if (n > 0) std::memcpy(buf, data, size_t(n));
    std::free(dirs);
    dirs = buf;
    count = n;
    start = s;
    return true;
}

void ListOfOutLines::GetData(void* dest, int& n, POINT& s, int& index) const {
    if (!dirs || !dest) return;
    if (count > 0) std::memcpy(dest, dirs, size_t(count));
    n = count;
    s = start;
    index = 0;
}

bool ListOfOutLines::GetData(void* dest, int capacity, int& n, POINT& s, int& index) const {
    if (!dirs || !dest || capacity < count) return false;
    GetData(dest, n, s, index);
    return true;
}

ListOfOutLines* ListOfOutLines::AllocAndAddHead(uint32_t c) {
    auto* r = new (std::nothrow) ListOfOutLines(c);
    if (!r) return this;
    r->next = this;
    return r;
}

ListOfOutLines* ListOfOutLines::AllocAndAddToHead(uint32_t c) {
    auto* r = new (std::nothrow) ListOfOutLines(c);
    if (!r) return this;
    r->next = next;
    next = r;
    return r;
}

ListOfOutLines* ListOfOutLines::AllocAndAddQueue(uint32_t c) {
    auto* r = new (std::nothrow) ListOfOutLines(c);
    if (!r) return this;
    r->next = next;  // null for the last record of a queue; keeps any rest otherwise
    next = r;
    return r;
}
