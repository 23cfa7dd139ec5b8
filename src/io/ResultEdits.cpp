/*
 * Both edits build a new result and leave the one passed in as it was. Removing a colour goes
 * through the records once, copying the kept ones with their points and steps and renumbering
 * parents on the way. Snapping copies everything and rewrites only the colours.
 */
#include "io/ResultEdits.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "interface/ResultImpl.h"

namespace limn::io {

namespace {

// The largest difference of the three channels, not their sum: 0x102030 and 0x122A30 differ by 2,
// 10 and 0, which gives 10. Bits above the low 24 are ignored.
int channelDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

}  // namespace

// One forward pass, which relies on every parent standing before its children: a record's new
// parent and depth are read from what was stored for its parent.
Result withoutColor(const Result& result, std::uint32_t key, int maxDistance) {
    if (!result.ok())
        return failedResult(result.status(), result.message(), result.width(), result.height());
    const Result::Impl& from = result.impl();
    auto impl = std::make_unique<Result::Impl>();
    impl->status = from.status;
    impl->message = from.message;
    impl->width = from.width;
    impl->height = from.height;
    impl->geometry = from.geometry;
    impl->previews = from.previews;
    impl->previewMask = from.previewMask;
    // New index of every kept record, -1 for a removed one; a removed record passes on the
    // new index of its nearest kept ancestor.
    std::vector<int> newIndex(from.records.size(), -1);
    // Filled for removed records only, so a chain of them resolves in one lookup each: if 0 is
    // kept and 1 and 2 below it go, record 3 under 2 gets parent 0.
    std::vector<int> keptAncestor(from.records.size(), -1);
    std::vector<char> removed(from.records.size(), 0);
    for (size_t i = 0; i < from.records.size(); ++i) {
        const Result::Impl::Record& r = from.records[i];
        const int parentKept = r.parent >= 0 ? (removed[size_t(r.parent)]
                                                    ? keptAncestor[size_t(r.parent)]
                                                    : newIndex[size_t(r.parent)])
                                             : -1;
        // A frame of the key colour stays while its parent is kept; it goes only at the top or
        // along with its parent.
        const bool drop = channelDistance(r.color, key) <= maxDistance &&
                          (!r.isFrame || r.parent < 0 || removed[size_t(r.parent)]);
        if (drop) {
            removed[i] = 1;
            keptAncestor[i] = parentKept;
            continue;
        }
        Result::Impl::Record copy = r;
        copy.parent = parentKept;
        copy.depth = parentKept < 0 ? 0 : impl->records[size_t(parentKept)].depth + 1;
        // Taken before the steps are appended, so that it marks where they will start in the new
        // list.
        copy.stepsBegin = impl->steps.size();
        const std::span<const Point> points = from.pointsOf(r);
        impl->appendPoints(copy, points.size(), [&](size_t k) { return points[k]; });
        impl->steps.insert(impl->steps.end(), from.steps.begin() + std::ptrdiff_t(r.stepsBegin),
                           from.steps.begin() + std::ptrdiff_t(r.stepsBegin + r.stepsCount));
        // Set before the push, when the size is still the index this record will get.
        newIndex[i] = int(impl->records.size());
        impl->records.push_back(copy);
    }
    impl->finish();
    return Result(std::move(impl));
}

// The nearest colour has the least sum of squared channel differences, weighted 2, 4 and 3 for
// red, green and blue. For 0x808080, black gives 9 * 128 * 128 = 147456 and white 9 * 127 * 127 =
// 145161, so white is picked.
Result snappedToPalette(const Result& result, std::span<const std::uint32_t> palette) {
    auto impl = std::make_unique<Result::Impl>(result.impl());
    for (Result::Impl::Record& r : impl->records) {
        if (palette.empty()) break;
        const long red = long((r.color >> 16) & 0xFF), green = long((r.color >> 8) & 0xFF),
                   blue = long(r.color & 0xFF);
        long best = -1;
        std::uint32_t pick = r.color;
        for (std::uint32_t c : palette) {
            const long dr = red - long((c >> 16) & 0xFF), dg = green - long((c >> 8) & 0xFF),
                       db = blue - long(c & 0xFF);
            const long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
            // On a tie the earlier palette entry stays.
            if (best < 0 || d < best) best = d, pick = c & 0xFFFFFF;
        }
        r.color = pick;
    }
    return Result(std::move(impl));
}

}  // namespace limn::io
