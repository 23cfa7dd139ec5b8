#include "regions/RegionMap.h"

#include <algorithm>

#include "records/Directions.h"

namespace limn::regions {

std::vector<int32_t> regionMap(const RegionSet& set) {
    const int w = set.width, h = set.height;
    std::vector<int32_t> map(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), -1);
    if (map.empty()) return map;
    // Crossings of the ring with the row centres: a vertical step at corner x between corner
    // rows y and y + 1 crosses the centre line of pixel row y.
    std::vector<std::vector<int>> rows{size_t(h)};
    std::vector<int> touched;
    for (size_t r = 0; r < set.regions.size(); ++r) {
        const Ring& ring = set.regions[r].outer;
        int x = ring.startX, y = ring.startY;
        touched.clear();
        for (uint8_t d : ring.dirs) {
            const int row = d == 1 ? y : d == 3 ? y - 1 : -1;
            if (row >= 0 && row < h) {
                if (rows[size_t(row)].empty()) touched.push_back(row);
                rows[size_t(row)].push_back(x);
            }
            x += kDx[d & 3];
            y += kDy[d & 3];
        }
        for (int row : touched) {
            std::vector<int>& xs = rows[size_t(row)];
            std::sort(xs.begin(), xs.end());
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                const int a = std::clamp(xs[i], 0, w), b = std::clamp(xs[i + 1], 0, w);
                std::fill(map.begin() + ptrdiff_t(size_t(row) * size_t(w) + size_t(a)),
                          map.begin() + ptrdiff_t(size_t(row) * size_t(w) + size_t(b)),
                          int32_t(r));
            }
            xs.clear();
        }
    }
    return map;
}

}  // namespace limn::regions
