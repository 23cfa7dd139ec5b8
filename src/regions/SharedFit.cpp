#include "regions/SharedFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "records/Directions.h"
#include "regions/RegionMap.h"

namespace limn::regions {
namespace {

// Runs of at least this many steps count as real straight sides rather than steps of a staircase.
constexpr int kLongRun = 5;

// A boundary point to fit through. Simplification cannot drop a fixed one, and the curve has a
// corner there instead of a smooth passage.
struct Vertex {
    double x, y;
    bool fixed;
};

double segmentDistance(const Vertex& p, const Vertex& a, const Vertex& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // For a segment of zero length t is 0 and the result is the distance to that point. This
    // happens when a piece starts and ends at the same junction.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// The vertices of a piece of boundary: |steps| from corner (x0, y0); |closed| when the piece is
// a whole ring (then the last step returns to the start).
std::vector<Vertex> pieceVertices(int x0, int y0, const std::vector<uint8_t>& steps, bool closed) {
    struct Run {
        int dir, length;
        int ax, ay;  // start corner
    };
    std::vector<Run> runs;
    int x = x0, y = y0;
    for (uint8_t d : steps) {
        if (runs.empty() || runs.back().dir != d) runs.push_back({d, 0, x, y});
        ++runs.back().length;
        x += kDx[d];
        y += kDy[d];
    }
    // A ring may start in the middle of a side. Its two halves become one run that begins where
    // the last one did, so that halves of 3 and 4 steps count as one long run of 7.
    if (closed && runs.size() > 1 && runs.front().dir == runs.back().dir) {
        runs.front().length += runs.back().length;
        runs.front().ax = runs.back().ax;
        runs.front().ay = runs.back().ay;
        runs.pop_back();
    }
    const size_t n = runs.size();
    auto longRun = [&](size_t k) { return runs[k].length >= kLongRun; };
    // fixedStart[k]: the corner where run k starts is a fixed corner.
    std::vector<uint8_t> fixedStart(n + 1, 0);
    for (size_t k = 0; k < n; ++k) {
        const bool hasPrev = closed || k > 0, hasNext = closed || k + 1 < n;
        const size_t prev = (k + n - 1) % n, next = (k + 1) % n;
        // The corner between two long sides is a true corner, as in a rectangle, and is kept
        // exactly.
        if (hasPrev && n > 1 && longRun(prev) && longRun(k)) fixedStart[k] = 1;
        // A short run between two long ones heading opposite ways is the end of a thin bar. Both
        // its corners are fixed, as otherwise its midpoint alone would stand for the end and the
        // bar would taper to a point.
        if (hasPrev && hasNext && n > 2 && !longRun(k) && longRun(prev) && longRun(next) &&
            runs[prev].dir == (runs[next].dir + 2) % 4) {
            fixedStart[k] = 1;
            fixedStart[k + 1] = 1;
        }
    }
    if (closed) {
        // The last run of a ring may have marked its end in slot n, which is the same corner as
        // slot 0.
        fixedStart[0] |= fixedStart[n];
    } else {
        // The ends of an open piece are junctions shared with other pieces, so they must stay
        // exactly in place for the curves to meet.
        fixedStart[0] = 1;
        fixedStart[n] = 1;
    }
    std::vector<Vertex> v;
    for (size_t k = 0; k < n; ++k) {
        const Run& r = runs[k];
        if (fixedStart[k]) v.push_back({double(r.ax), double(r.ay), true});
        const bool endFixed = closed ? fixedStart[(k + 1) % n] : fixedStart[k + 1];
        // A run is represented by its midpoint, unless it is a long side with both corners fixed,
        // which needs no more. Midpoints straighten staircases: unit steps from (0,0) right, down
        // and right give (0.5,0), (1,0.5) and (1.5,1), all on one diagonal.
        if (!(fixedStart[k] && endFixed && longRun(k)))
            v.push_back({r.ax + 0.5 * r.length * kDx[r.dir], r.ay + 0.5 * r.length * kDy[r.dir],
                         false});
    }
    if (!closed) v.push_back({double(x), double(y), true});
    return v;
}

// Marks the vertices to keep between anchors a < b (indices into a list that may wrap: index
// i means v[i % n]).
void simplify(const std::vector<Vertex>& v, size_t a, size_t b, double tol,
              std::vector<uint8_t>& keep) {
    const size_t n = v.size();
    // Repeatedly splits a span at its farthest vertex until the rest lie within tol of the chord.
    // The explicit work list replaces recursion, whose depth could grow with the length of the
    // boundary. The caller marks the anchors themselves.
    std::vector<std::pair<size_t, size_t>> work{{a, b}};
    while (!work.empty()) {
        auto [i, j] = work.back();
        work.pop_back();
        if (j <= i + 1) continue;
        double worst = -1.0;
        size_t at = i;
        for (size_t k = i + 1; k < j; ++k) {
            const double d = segmentDistance(v[k % n], v[i % n], v[j % n]);
            if (d > worst) {
                worst = d;
                at = k;
            }
        }
        if (worst > tol) {
            keep[at % n] = 1;
            work.emplace_back(i, at);
            work.emplace_back(at, j);
        }
    }
}

// Handle lengths of the cubic from a to b with unit tangents ta (leaving a) and tb (arriving
// at b), fitted by least squares to the points in between at chord-length parameters. False
// when the points do not determine them (too few, or a degenerate system).
bool fitHandles(const Vertex& a, const Vertex& b, double tax, double tay, double tbx, double tby,
                const std::vector<Vertex>& v, size_t from, size_t to, double& la, double& lb) {
    const size_t n = v.size();
    // With no vertex between the ends there is nothing to fit.
    if (to <= from + 1) return false;
    std::vector<double> u;
    double total = 0.0;
    const Vertex* prev = &a;
    for (size_t k = from + 1; k <= to; ++k) {
        const Vertex& p = k == to ? b : v[k % n];
        total += std::hypot(p.x - prev->x, p.y - prev->y);
        u.push_back(total);
        prev = &p;
    }
    if (total <= 0) return false;
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    for (size_t k = from + 1; k < to; ++k) {
        // u starts with the vertex after from, hence the offset; dividing by the total length puts
        // t between 0 and 1.
        const double t = u[k - from - 1] / total, s = 1 - t;
        const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
        const double a1x = tax * b1, a1y = tay * b1;  // the handle directions, weighted
        const double a2x = -tbx * b2, a2y = -tby * b2;
        const Vertex& p = v[k % n];
        // What remains of the point once both handles are taken as zero, leaving only the two
        // lengths as unknowns of a linear system.
        const double rx = p.x - (a.x * (b0 + b1) + b.x * (b2 + b3));
        const double ry = p.y - (a.y * (b0 + b1) + b.y * (b2 + b3));
        c00 += a1x * a1x + a1y * a1y;
        c01 += a1x * a2x + a1y * a2y;
        c11 += a2x * a2x + a2y * a2y;
        x0 += a1x * rx + a1y * ry;
        x1 += a2x * rx + a2y * ry;
    }
    const double det = c00 * c11 - c01 * c01;
    // One point between parallel tangents, for example, gives a determinant of 0, since many pairs
    // of lengths fit it equally well.
    if (std::fabs(det) < 1e-12) return false;
    la = (x0 * c11 - x1 * c01) / det;
    lb = (c00 * x1 - c01 * x0) / det;
    const double chord = std::hypot(b.x - a.x, b.y - a.y);
    // Rejects handles that are negative, nearly zero or as long as the chord, which could make
    // loops or cusps. la and lb have been overwritten by now, so the caller must set them again on
    // false.
    return la > 1e-3 * chord && lb > 1e-3 * chord && la < chord && lb < chord;
}

// Bezier points (3m + 1) through the kept vertices |kept| (indices into v, increasing; for a
// closed piece the last segment runs from the last kept vertex round to the first).
std::vector<Point> curveThrough(const std::vector<Vertex>& v, const std::vector<size_t>& kept,
                                bool closed) {
    std::vector<Point> out;
    const size_t m = kept.size(), n = v.size();
    if (m < 2) return out;
    // Wraps twice: i around the kept list, and the stored index around v, because kept indices of
    // a closed piece may run past n.
    auto Q = [&](size_t i) -> const Vertex& { return v[kept[i % m] % n]; };
    auto sharpAt = [&](size_t i) {
        const Vertex& q = Q(i);
        if (q.fixed) return true;
        if (!closed && (i == 0 || i + 1 == m)) return true;
        const Vertex& a = Q(i + m - 1);
        const Vertex& b = Q(i + 1);
        const double ux = q.x - a.x, uy = q.y - a.y, vx = b.x - q.x, vy = b.y - q.y;
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        if (lu <= 0 || lv <= 0) return true;
        return (ux * vx + uy * vy) / (lu * lv) < 0.5;  // a turn of more than 60 degrees
    };
    // Tangents at smooth vertices: along the neighbouring kept vertices.
    std::vector<double> tx(m, 0.0), ty(m, 0.0);
    std::vector<uint8_t> sharp(m, 0);
    for (size_t i = 0; i < m; ++i) {
        // All corners are decided before any segment is built, since each segment needs the state
        // of both its ends.
        sharp[i] = sharpAt(i);
        if (sharp[i]) continue;
        const Vertex& a = Q(i + m - 1);
        const Vertex& b = Q(i + 1);
        const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
        if (l > 0) {
            tx[i] = dx / l;
            ty[i] = dy / l;
        } else {
            sharp[i] = 1;
        }
    }
    const size_t segs = closed ? m : m - 1;
    out.reserve(3 * segs + 1);
    out.push_back({Q(0).x, Q(0).y});
    for (size_t i = 0; i < segs; ++i) {
        const Vertex& a = Q(i);
        const Vertex& b = Q(i + 1);
        const size_t j = (i + 1) % m;
        // The closing segment ends one turn later, at kept[0] + n, so that the vertices between
        // can be walked with rising indices.
        const size_t from = kept[i], to = i + 1 < m ? kept[i + 1] : kept[0] + n;
        const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
        if (l <= 0) continue;
        // A sharp end aims along the chord. With two sharp ends all control points lie on the
        // chord and the segment is a straight line.
        const double ax = sharp[i] ? dx / l : tx[i], ay = sharp[i] ? dy / l : ty[i];
        const double bx = sharp[j] ? dx / l : tx[j], by = sharp[j] ? dy / l : ty[j];
        double la = l / 3, lb = l / 3;
        // Handles of a third of the chord are the fallback, and on a straight segment they give
        // even speed.
        if (!fitHandles(a, b, ax, ay, bx, by, v, from, to, la, lb)) la = lb = l / 3;
        out.push_back({a.x + ax * la, a.y + ay * la});
        out.push_back({b.x - bx * lb, b.y - by * lb});
        out.push_back({b.x, b.y});
    }
    return out;
}

// Fits one piece in the direction given: vertices, then anchors, then simplification between
// consecutive anchors, then the curve. Returns 3m + 1 points, or none when too few vertices are
// left. The result depends on the start and direction, which is why the caller passes a canonical
// form.
std::vector<Point> fitPiece(int x0, int y0, const std::vector<uint8_t>& steps, bool closed,
                            double tol) {
    const std::vector<Vertex> v = pieceVertices(x0, y0, steps, closed);
    const size_t n = v.size();
    if (n < 2) return {};
    std::vector<uint8_t> keep(n, 0);
    std::vector<size_t> anchors;
    for (size_t i = 0; i < n; ++i)
        if (v[i].fixed) anchors.push_back(i);
    if (closed) {
        // Simplification needs two ends to measure from. A ring without fixed corners takes its
        // first vertex and, below, the one farthest from it.
        if (anchors.empty()) anchors.push_back(0);
        if (anchors.size() == 1) {  // a second anchor: the vertex farthest from the first
            const Vertex& a = v[anchors[0]];
            size_t far = anchors[0];
            double best = -1;
            for (size_t i = 0; i < n; ++i) {
                const double d = std::hypot(v[i].x - a.x, v[i].y - a.y);
                if (d > best) {
                    best = d;
                    far = i;
                }
            }
            if (far != anchors[0]) anchors.push_back(far);
            std::sort(anchors.begin(), anchors.end());
        }
        for (size_t k = 0; k < anchors.size(); ++k) {
            keep[anchors[k]] = 1;
            const size_t a = anchors[k];
            // The last span runs through the end of the list back to the first anchor, hence the
            // added n.
            const size_t b = k + 1 < anchors.size() ? anchors[k + 1] : anchors[0] + n;
            simplify(v, a, b, tol, keep);
        }
    } else {
        for (size_t k = 0; k + 1 < anchors.size(); ++k) {
            keep[anchors[k]] = 1;
            simplify(v, anchors[k], anchors[k + 1], tol, keep);
        }
        keep[anchors.back()] = 1;
    }
    // A closed piece starts at its first anchor, so that the ring's start is a kept vertex.
    std::vector<size_t> kept;
    const size_t first = closed ? anchors[0] : 0;
    for (size_t k = 0; k < n; ++k)
        if (keep[(first + k) % n]) kept.push_back(first + k);
    // Two vertices enclose no area. A one-pixel ring at tolerance 1 has four side midpoints; the
    // anchors are two opposite ones, and the others lie 0.5 from their chord and are dropped. Its
    // four real corners are used instead.
    if (closed && kept.size() < 3) {
        // A speck-sized ring: its corners, as they are.
        std::vector<Vertex> q;
        int x = x0, y = y0;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i == 0 || steps[i] != steps[i - 1]) q.push_back({double(x), double(y), true});
            x += kDx[steps[i]];
            y += kDy[steps[i]];
        }
        // If the ring starts in the middle of a side, its first point is no corner.
        if (q.size() > 1 && steps.front() == steps.back()) q.erase(q.begin());
        if (q.size() < 3) return {};
        std::vector<size_t> all(q.size());
        for (size_t i = 0; i < q.size(); ++i) all[i] = i;
        return curveThrough(q, all, true);
    }
    return curveThrough(v, kept, closed);
}

// Fits rings piece by piece. With |cache| every piece is fitted once and kept for the ring on
// its other side; without it each ring fits its pieces afresh, to the same curves (a piece is
// always fitted in its canonical direction), so that rings can be fitted one at a time.
struct Fitter {
    const int32_t* map;  // the region of each pixel, row by row
    int width, height;
    double tol;
    bool cache;
    std::map<uint64_t, std::vector<Point>> pieces;  // by the piece's first corner and step

    int label(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return -1;
        return map[size_t(y) * size_t(width) + size_t(x)];
    }
    bool junction(int cx, int cy) const {
        const int a = label(cx - 1, cy - 1), b = label(cx, cy - 1);
        const int c = label(cx - 1, cy), d = label(cx, cy);
        int distinct = 1 + (b != a) + (c != a && c != b) + (d != a && d != b && d != c);
        if (distinct >= 3) return true;
        return distinct == 2 && a == d && b == c;  // two regions meeting at a point
    }
    uint64_t key(int x, int y, int dir) const {
        return (uint64_t(y) * uint64_t(width + 1) + uint64_t(x)) * 4u + uint64_t(dir);
    }
    // The piece's curve under |k|, from the cache or fitted now by |fit|.
    template <class Fit>
    const std::vector<Point>& piece(uint64_t k, std::vector<Point>& fresh, Fit fit) {
        if (!cache) return fresh = fit();
        auto it = pieces.find(k);
        if (it == pieces.end()) it = pieces.emplace(k, fit()).first;
        return it->second;
    }

    // The curve of a piece, fitted once in the direction of its smaller key and reversed for
    // the ring that runs it the other way.
    void append(std::vector<Point>& out, int x0, int y0, const std::vector<uint8_t>& steps,
                int x1, int y1, bool closed) {
        const uint64_t fwd = key(x0, y0, steps.front());
        const uint64_t rev = closed ? fwd : key(x1, y1, opposite(steps.back()));
        bool reversed = rev < fwd;
        std::vector<Point> local;
        const std::vector<Point>* pts;
        if (closed) {
            // A ring without junction: fitted from its smallest corner, leaving it in the
            // smaller of its two directions.
            const size_t n = steps.size();
            size_t best = 0;
            int x = x0, y = y0, bx = x0, by = y0;
            for (size_t i = 0; i < n; ++i) {
                if (y < by || (y == by && x < bx)) {
                    bx = x;
                    by = y;
                    best = i;
                }
                x += kDx[steps[i]];
                y += kDy[steps[i]];
            }
            const int out0 = steps[best], out1 = opposite(steps[(best + n - 1) % n]);
            reversed = out1 < out0;
            const uint64_t k = key(bx, by, std::min(out0, out1));
            pts = &piece(k, local, [&] {
                std::vector<uint8_t> canon(n);
                for (size_t i = 0; i < n; ++i)
                    canon[i] = reversed ? uint8_t(opposite(steps[(best + n - 1 - i) % n]))
                                        : steps[(best + i) % n];
                return fitPiece(bx, by, canon, true, tol);
            });
        } else {
            const uint64_t k = std::min(fwd, rev);
            pts = &piece(k, local, [&] {
                std::vector<uint8_t> canon(steps.size());
                for (size_t i = 0; i < steps.size(); ++i)
                    canon[i] = reversed ? uint8_t(opposite(steps[steps.size() - 1 - i])) : steps[i];
                return reversed ? fitPiece(x1, y1, canon, false, tol)
                                : fitPiece(x0, y0, canon, false, tol);
            });
        }
        if (pts->empty()) return;
        if (pts != &local) local = *pts;
        if (reversed) std::reverse(local.begin(), local.end());
        out.insert(out.end(), local.begin() + (out.empty() ? 0 : 1), local.end());
    }

    std::vector<Point> ring(const Ring& r) {
        std::vector<Point> out;
        const size_t n = r.dirs.size();
        if (n < 4) return out;
        // The corners of the ring and where it meets junctions.
        std::vector<size_t> at;
        std::vector<std::pair<int, int>> corner(n);
        int x = r.startX, y = r.startY;
        for (size_t i = 0; i < n; ++i) {
            corner[i] = {x, y};
            if (junction(x, y)) at.push_back(i);
            x += kDx[r.dirs[i]];
            y += kDy[r.dirs[i]];
        }
        if (at.empty()) {
            append(out, r.startX, r.startY, r.dirs, r.startX, r.startY, true);
            return out;
        }
        std::vector<uint8_t> steps;
        for (size_t k = 0; k < at.size(); ++k) {
            // The last piece wraps past the ring's start to the first junction. With a single
            // junction it covers all n steps and returns to its own start, yet is still fitted as
            // an open piece, which holds the junction fixed.
            const size_t a = at[k], b = k + 1 < at.size() ? at[k + 1] : at[0] + n;
            steps.clear();
            for (size_t i = a; i < b; ++i) steps.push_back(r.dirs[i % n]);
            append(out, corner[a].first, corner[a].second, steps, corner[b % n].first,
                   corner[b % n].second, false);
        }
        return out;
    }
};

}  // namespace

std::vector<FittedRegion> fitRegions(const RegionSet& set, double curveTolerance) {
    const std::vector<int32_t> map = regionMap(set);
    Fitter f{map.data(), set.width, set.height, curveTolerance, true, {}};
    std::vector<FittedRegion> out(set.regions.size());
    for (size_t r = 0; r < set.regions.size(); ++r) {
        out[r].outer = f.ring(set.regions[r].outer);
        for (const Ring& h : set.regions[r].holes) out[r].holes.push_back(f.ring(h));
    }
    return out;
}

std::vector<Point> fitSharedRing(const Ring& ring, const uint32_t* labels, int width, int height,
                                 double curveTolerance) {
    // (The labels are below 2^31, and int32_t may read a uint32_t.)
    Fitter f{reinterpret_cast<const int32_t*>(labels), width, height, curveTolerance, false, {}};
    return f.ring(ring);
}

}  // namespace limn::regions
