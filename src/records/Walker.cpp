/*
 * Turns row-major pixel positions into points and replays direction steps from them to get
 * bounding boxes, which can then be tested for containment.
 */
#include "records/Walker.h"

void GeneralFuncs::cnvPosToPoint(POINT& p, const int& pos, int width) {
    if (width <= 0) {
        p = POINT{0, 0};
        return;
    }
    p.x = pos % width;
    p.y = pos / width;
}

void GeneralFuncs::set4Bounds(int* b, int pos, const unsigned char* dirs, int count, int width) {
    POINT p;
    cnvPosToPoint(p, pos, width);
    int x = p.x, y = p.y;
    // With width 10, pos 23 and steps 0, 1 the path is (3,2), (4,2), (4,3), giving {4, 3, 3, 2}.
    b[0] = b[2] = x;
    b[1] = b[3] = y;
    if (!dirs) return;
    Walker w(width);
    for (int i = 0; i < count; ++i) {
        int d = dirs[i] & 3;
        x += w.dx[d];
        y += w.dy[d];
        if (x > b[0]) b[0] = x;
        if (x < b[2]) b[2] = x;
        if (y > b[1]) b[1] = y;
        if (y < b[3]) b[3] = y;
    }
}

bool GeneralFuncs::isLeftInRight(const int* a, const int* b) {
    return b[0] >= a[0] && b[1] >= a[1] && b[2] <= a[2] && b[3] <= a[3];
}
