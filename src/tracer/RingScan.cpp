// The eight-point pass of the growth-point search (see RingScan.h), in AVX2 where the compiler
// targets x86-64; elsewhere the search never calls it.
#include "tracer/RingScan.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LIMN_RING_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace ringscan {

void setWindow(Frame& f, uint32_t region, uint32_t tolerance) {
    const int tol = int(std::min<uint32_t>(tolerance, 255));
    const int red = int(region & 0xFF), green = int((region >> 8) & 0xFF),
              blue = int((region >> 16) & 0xFF);
    auto lo = [tol](int c) { return uint32_t(std::max(0, c - tol)); };
    auto hi = [tol](int c) { return uint32_t(std::min(255, c + tol)); };
    f.low = lo(blue) | lo(green) << 8 | lo(red) << 16;
    f.high = hi(blue) | hi(green) << 8 | hi(red) << 16 | 0xFFu << 24;
}

#ifdef LIMN_RING_SCAN_AVX2

bool available() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

namespace {
// Per byte of the eight steps in |w| (values 0..3), the step's column change plus one
// (right 2, down 1, left 0, up 1) and its row change plus one (1, 2, 1, 0).
inline uint64_t columnMovesPlusOne(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t even = ~w & ones, high = (w >> 1) & ones;
    return ones + even - 2 * (even & high);
}
inline uint64_t rowMovesPlusOne(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t odd = w & ones, high = (w >> 1) & ones;
    return ones + odd - 2 * (odd & high);
}

// The moves before each of the eight points of a block of steps |w|: per lane the column and
// row change from the block's first point, and the block's whole column and row change.
struct BlockMoves {
    __m256i dx, dy;
    int totalDx, totalDy;
};
__attribute__((target("avx2"))) inline BlockMoves blockMoves(uint64_t w) {
    // Inclusive prefix sums of the moves, one byte per point (each at most 16): byte i of
    // p * 0x0101.. is the sum of bytes 0..i. Shifted by a byte they give the moves before
    // each point.
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t colSums = columnMovesPlusOne(w) * ones;
    const uint64_t rowSums = rowMovesPlusOne(w) * ones;
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    BlockMoves m;
    m.dx = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(colSums << 8))), iota);
    m.dy = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(rowSums << 8))), iota);
    m.totalDx = int(colSums >> 56) - 8;
    m.totalDy = int(rowSums >> 56) - 8;
    return m;
}

// The visited counters (one per lane, 0..255) and colours of the pixels at positions |pos|,
// for the lanes set in |mask| (0 elsewhere): from the cells where there are some, else from
// the visited map and the pixels.
__attribute__((target("avx2"))) inline void loadPixels(const Frame& f, __m256i pos, __m256i mask,
                                                      __m256i& visited, __m256i& colour) {
    const __m256i zero = _mm256_setzero_si256();
    if (f.cells) {
        colour = _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(f.cells), pos,
                                             mask, 4);
        visited = _mm256_srli_epi32(colour, 24);
    } else {
        visited = _mm256_and_si256(
            _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(f.visited), pos,
                                        mask, 1),
            _mm256_set1_epi32(0xFF));
        colour = _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(f.pixels), pos,
                                             mask, 4);
    }
}

__attribute__((target("avx2"))) int64_t total(__m256i v) {
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    int64_t s = 0;
    for (int32_t l : lanes) s += l;
    return s;
}
}  // namespace

__attribute__((target("avx2"))) int skipFailing(const Frame& f, const unsigned char* dirs,
                                                int count, int prevDir, int& x, int32_t& at) {
    const __m256i width = _mm256_set1_epi32(f.width);
    const __m256i size = _mm256_set1_epi32(f.size);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_set1_epi32(int(f.low));
    const __m256i high = _mm256_set1_epi32(int(f.high));
    const __m256i outStep = _mm256_setr_epi32(f.width, -1, -f.width, 1, f.width, -1, -f.width, 1);
    const __m256i outColumn = _mm256_setr_epi32(0, -1, 0, 1, 0, -1, 0, 1);
    int bx = x;
    int32_t bat = at;
    uint64_t prev = uint64_t(prevDir & 3);
    for (int done = 0; done + 8 <= count; done += 8) {
        uint64_t w;
        __builtin_memcpy(&w, dirs + done, 8);
        const BlockMoves m = blockMoves(w);
        const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(bx), m.dx);
        const __m256i pos = _mm256_add_epi32(
            _mm256_set1_epi32(bat), _mm256_add_epi32(m.dx, _mm256_mullo_epi32(m.dy, width)));
        const __m256i cur =
            _mm256_and_si256(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(w))), three);
        const __m256i before = _mm256_and_si256(
            _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(w << 8 | prev))), three);
        // The outward step is the step turned right, (cur + 1) mod 4; it is the step back
        // when cur = before + 1 (mod 4).
        const __m256i isBack =
            _mm256_cmpeq_epi32(cur, _mm256_and_si256(_mm256_add_epi32(before, one), three));
        const __m256i q = _mm256_add_epi32(pos, _mm256_permutevar8x32_epi32(outStep, cur));
        const __m256i qx = _mm256_add_epi32(xs, _mm256_permutevar8x32_epi32(outColumn, cur));
        const __m256i inside = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(qx, minusOne), _mm256_cmpgt_epi32(width, qx)),
            _mm256_and_si256(_mm256_cmpgt_epi32(q, minusOne), _mm256_cmpgt_epi32(size, q)));
        const __m256i tested = _mm256_andnot_si256(isBack, inside);
        __m256i visitedByte, colour;
        loadPixels(f, q, tested, visitedByte, colour);
        const __m256i visited =
            _mm256_andnot_si256(_mm256_cmpeq_epi32(visitedByte, zero), tested);
        const __m256i clamped = _mm256_min_epu8(_mm256_max_epu8(colour, low), high);
        const __m256i passes = _mm256_cmpeq_epi32(_mm256_cmpeq_epi8(clamped, colour), minusOne);
        const __m256i candidate = _mm256_or_si256(visited, _mm256_and_si256(passes, tested));
        const unsigned mask = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(candidate)));
        if (mask) {
            const int s = __builtin_ctz(mask);
            alignas(32) int32_t xv[8], pv[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(xv), xs);
            _mm256_store_si256(reinterpret_cast<__m256i*>(pv), pos);
            x = xv[s];
            at = pv[s];
            return done + s;
        }
        bx += m.totalDx;
        bat += m.totalDx + m.totalDy * f.width;
        prev = w >> 56;
    }
    x = bx;
    at = bat;
    return count & ~7;
}

__attribute__((target("avx2"))) int sumRightPixels(const Frame& f, const unsigned char* dirs,
                                                   int count, int& x, int& y, RightSums& sums) {
    const __m256i width = _mm256_set1_epi32(f.width);
    const __m256i height = _mm256_set1_epi32(f.height);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    int bx = x, by = y;
    const int blocks = count / 8;
    // The lanes' sums stay below 2^31 over 2^16 blocks (255 a pixel); they are added up then.
    for (int first = 0; first < blocks; first += 1 << 16) {
        const int last = std::min(blocks, first + (1 << 16));
        __m256i taken = zero, red = zero, green = zero, blue = zero;
        for (int b = first; b < last; ++b) {
            uint64_t w;
            __builtin_memcpy(&w, dirs + 8 * b, 8);
            const BlockMoves m = blockMoves(w);
            const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(bx + 1), m.dx);
            const __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(by), m.dy);
            const __m256i inside = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(xs, minusOne), _mm256_cmpgt_epi32(width, xs)),
                _mm256_and_si256(_mm256_cmpgt_epi32(ys, minusOne), _mm256_cmpgt_epi32(height, ys)));
            const __m256i pos = _mm256_add_epi32(_mm256_mullo_epi32(ys, width), xs);
            __m256i visited, colour;
            loadPixels(f, pos, inside, visited, colour);
            const __m256i take = _mm256_and_si256(inside, _mm256_cmpeq_epi32(visited, zero));
            colour = _mm256_and_si256(colour, take);
            taken = _mm256_sub_epi32(taken, take);
            blue = _mm256_add_epi32(blue, _mm256_and_si256(colour, byteMask));
            green = _mm256_add_epi32(green,
                                     _mm256_and_si256(_mm256_srli_epi32(colour, 8), byteMask));
            red = _mm256_add_epi32(red, _mm256_and_si256(_mm256_srli_epi32(colour, 16), byteMask));
            bx += m.totalDx;
            by += m.totalDy;
        }
        sums.count += total(taken);
        sums.red += total(red);
        sums.green += total(green);
        sums.blue += total(blue);
    }
    x = bx;
    y = by;
    return blocks * 8;
}

#else

bool available() { return false; }

int sumRightPixels(const Frame&, const unsigned char*, int, int&, int&, RightSums&) { return 0; }

int skipFailing(const Frame&, const unsigned char*, int, int, int&, int32_t&) { return 0; }

#endif

}  // namespace ringscan
