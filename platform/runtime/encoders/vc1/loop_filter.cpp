#include "loop_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vector_clones.h"

namespace vc1 {

namespace {

// Lines filtered at once: each line across an edge is independent of the
// others in one pass over the picture's edges, so the lines of a whole row
// (or, transposed, a whole column) of edges go through the same vector code.
constexpr int kLanes = 64;

// `count` lines across an edge (a multiple of 4, at most kLanes), line x
// being samples[k][x] for k = 0..7, the edge between samples[3] and
// samples[4]; lines 4s..4s+3 form segment s, filtered when enabled[s].
// Moves at most the two samples next to the edge, toward each other, when
// the step there stands out from the texture on either side but is small
// against the quantizer; a segment's third line decides whether any of its
// lines is filtered. Branch-free, so that the compiler vectorises it.
VC1_INLINE_INTO_CLONES void FilterLines(uint8_t* const samples[8], int count, const uint8_t* enabled, int pquant) {
    uint8_t passes[kLanes], before[kLanes], after[kLanes];
    for (int x = 0; x < count; ++x) {
        // Every value here fits 16 bits: twice the lanes of int.
        int16_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = samples[k][x];
        // Arithmetic shifts of negative values round toward minus infinity,
        // as the decoder's do.
        auto measure = [&](int k) { return int16_t((2 * (v[k] - v[k + 3]) - 5 * (v[k + 1] - v[k + 2]) + 4) >> 3); };
        int16_t signedA0 = measure(2);
        int16_t a0 = int16_t(std::abs(signedA0));
        int16_t a1 = int16_t(std::abs(measure(0)));
        int16_t a2 = int16_t(std::abs(measure(4)));
        int16_t least = std::min(a1, a2);
        int16_t step = int16_t(v[3] - v[4]);
        int16_t clip = int16_t(std::abs(step) >> 1);
        // Bitwise rather than logical operators: no branches, which the
        // vectoriser cannot take.
        int16_t passed = int16_t(int16_t(a0 < pquant) & int16_t(least < a0) & int16_t(clip != 0));
        int16_t d = int16_t(5 * (least - a0));  // never positive where it passed
        int16_t magnitude = std::min(int16_t(std::abs(d) >> 3), clip);
        int16_t dNegative = int16_t(int16_t(d < 0) ^ int16_t(signedA0 < 0));
        // Where the correction would widen the step, the line is left as it is.
        int16_t moves = int16_t(passed & int16_t(dNegative == int16_t(step < 0)));
        int16_t correction = int16_t(-moves & (dNegative ? -magnitude : magnitude));
        passes[x] = uint8_t(passed);
        before[x] = uint8_t(std::max(int16_t(0), std::min(int16_t(v[3] - correction), int16_t(255))));
        after[x] = uint8_t(std::max(int16_t(0), std::min(int16_t(v[4] + correction), int16_t(255))));
    }
    uint8_t keep[kLanes];  // 0 where a line is filtered, all ones where not
    for (int segment = 0; segment < count / 4; ++segment) {
        uint32_t keepAll = uint32_t(uint8_t((enabled[segment] & passes[4 * segment + 2]) - 1)) * 0x01010101u;
        std::memcpy(keep + 4 * segment, &keepAll, 4);
    }
    uint8_t* last = samples[3];
    uint8_t* first = samples[4];
    for (int x = 0; x < count; ++x) {
        last[x] = uint8_t((last[x] & keep[x]) | (before[x] & ~keep[x]));
        first[x] = uint8_t((first[x] & keep[x]) | (after[x] & ~keep[x]));
    }
}

// Whether any segment of `count` lines is filtered: many edges of a P
// picture are not.
VC1_INLINE_INTO_CLONES bool AnyEnabled(const uint8_t* enabled, int count) {
    int any = 0;
    for (int s = 0; s < count / 4; ++s) any |= enabled[s];
    return any != 0;
}

// The lines across a horizontal edge starting at p, side by side in memory.
VC1_INLINE_INTO_CLONES void FilterAcrossRow(uint8_t* p, intptr_t stride, int count, const uint8_t* enabled,
                                            int pquant) {
    for (int x = 0; x < count; x += kLanes) {
        if (!AnyEnabled(enabled + x / 4, std::min(kLanes, count - x))) continue;
        uint8_t* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = p + (k - 4) * stride + x;
        FilterLines(rows, std::min(kLanes, count - x), enabled + x / 4, pquant);
    }
}

// The 8 samples from p of `count` rows (a multiple of 8), row r to column r
// of lanes: eight rows at a time, by the byte interleaves of SSE2 where
// there are, for a fraction of the moves byte by byte.
VC1_INLINE_INTO_CLONES void ReadAcross(const uint8_t* p, intptr_t stride, int count, uint8_t (&lanes)[8][kLanes]) {
#if defined(__SSE2__)
    for (int line = 0; line < count; line += 8) {
        const uint8_t* from = p + line * stride;
        auto row = [&](int r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + r * stride)); };
        // Pairs of rows, then fours, then all eight: byte k of row r ends
        // in byte r of the eight-byte half holding column k.
        __m128i r01 = _mm_unpacklo_epi8(row(0), row(1)), r23 = _mm_unpacklo_epi8(row(2), row(3));
        __m128i r45 = _mm_unpacklo_epi8(row(4), row(5)), r67 = _mm_unpacklo_epi8(row(6), row(7));
        __m128i r03lo = _mm_unpacklo_epi16(r01, r23), r03hi = _mm_unpackhi_epi16(r01, r23);
        __m128i r47lo = _mm_unpacklo_epi16(r45, r67), r47hi = _mm_unpackhi_epi16(r45, r67);
        __m128i columns[4] = {_mm_unpacklo_epi32(r03lo, r47lo), _mm_unpackhi_epi32(r03lo, r47lo),
                              _mm_unpacklo_epi32(r03hi, r47hi), _mm_unpackhi_epi32(r03hi, r47hi)};
        for (int pair = 0; pair < 4; ++pair) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&lanes[2 * pair][line]), columns[pair]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&lanes[2 * pair + 1][line]),
                             _mm_unpackhi_epi64(columns[pair], columns[pair]));
        }
    }
#else
    for (int line = 0; line < count; ++line)
        for (int k = 0; k < 8; ++k) lanes[k][line] = p[line * stride + k];
#endif
}

// The lines across a vertical edge starting at p, one per row: read into
// lanes and back.
VC1_INLINE_INTO_CLONES void FilterAcrossColumn(uint8_t* p, intptr_t stride, int count, const uint8_t* enabled,
                                               int pquant) {
    for (int y = 0; y < count; y += kLanes) {
        int n = std::min(kLanes, count - y);
        if (!AnyEnabled(enabled + y / 4, n)) continue;
        alignas(16) uint8_t lanes[8][kLanes];
        ReadAcross(p + y * stride - 4, stride, n, lanes);
        uint8_t* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = lanes[k];
        FilterLines(rows, n, enabled + y / 4, pquant);
        for (int line = 0; line < n; ++line) {
            uint8_t* to = p + (y + line) * stride - 1;
            to[0] = lanes[3][line];
            to[1] = lanes[4][line];
        }
    }
}

// The chroma vector the decoder compares, before fast chroma rounding.
MotionVector ComparedChromaVector(MotionVector mv) {
    auto half = [](int m) { return (m + ((m & 3) == 3 ? 1 : 0)) >> 1; };
    return MotionVector{half(mv.x), half(mv.y)};
}

}  // namespace

VC1_VECTOR_CLONES void LoopFilterPicture(PaddedPicture& picture, int mbw, int mbh, int pquant,
                                         const std::vector<FilteredMacroblock>& macroblocks) {
    auto mbAt = [&](int mbX, int mbY) -> const FilteredMacroblock& {
        return macroblocks[size_t(mbY) * size_t(mbw) + size_t(mbX)];
    };
    // Which halves of the edge between 8x8 blocks a and b of a plane are
    // filtered (bit 1 the first half, bit 0 the second); blocks are given by
    // their positions in the plane's block grid, a above or left of b.
    auto block = [&](int plane, int x, int y) { return plane == 0 ? 2 * (y & 1) + (x & 1) : 3 + plane; };
    // The quarters of a block with coefficients, bit 3 top left ... bit 0 bottom right.
    auto quarters = [&](const FilteredMacroblock& m, int index) {
        return ((m.coded >> (5 - index)) & 1) ? int(m.quarters[index]) : 0;
    };
    auto filtered = [&](int plane, int ax, int ay, int bx, int by, bool horizontal) {
        int shift = plane == 0 ? 1 : 0;
        const FilteredMacroblock& a = mbAt(ax >> shift, ay >> shift);
        const FilteredMacroblock& b = mbAt(bx >> shift, by >> shift);
        if (a.intra || b.intra) return 3;
        int blockA = block(plane, ax, ay), blockB = block(plane, bx, by);
        auto lumaMv = [](const FilteredMacroblock& m, int index) { return m.fourVectors ? m.blockMv[index] : m.mv; };
        if (plane == 0 ? lumaMv(a, blockA) != lumaMv(b, blockB)
                       : &a != &b && ComparedChromaVector(a.mv) != ComparedChromaVector(b.mv))
            return 3;
        int qa = quarters(a, blockA), qb = quarters(b, blockB);
        // The quarters that touch the edge: a's bottom (right) ones, b's top (left) ones.
        if (horizontal) return ((qa >> 0) & 3) | ((qb >> 2) & 3);
        return (((qa >> 2) & 1) | ((qb >> 3) & 1)) << 1 | ((qa & 1) | ((qb >> 1) & 1));
    };
    // The halves of a block's inner edge that are filtered, 0 without one.
    auto inner = [&](int plane, int x, int y, bool horizontal) {
        int shift = plane == 0 ? 1 : 0;
        const FilteredMacroblock& m = mbAt(x >> shift, y >> shift);
        int index = block(plane, x, y);
        if (m.intra || !(m.splits[index] & (horizontal ? kSplitRows : kSplitColumns))) return 0;
        int q = quarters(m, index);
        if (horizontal) return (q & 10 ? 2 : 0) | (q & 5 ? 1 : 0);
        return (q & 12 ? 2 : 0) | (q & 3 ? 1 : 0);
    };
    // The halves of a block's edge filtered in a pass: the one above (left
    // of) the block or the one inside it.
    auto halvesOf = [&](int plane, int bx, int by, bool horizontal, bool innerEdge) {
        if (innerEdge) return inner(plane, bx, by, horizontal);
        if (horizontal) return by > 0 ? filtered(plane, bx, by - 1, bx, by, true) : 0;
        return bx > 0 ? filtered(plane, bx - 1, by, bx, by, false) : 0;
    };
    // Per segment of 4 lines along a row or column of edges: whether it is filtered.
    std::vector<uint8_t> enabled(size_t(4) * size_t(std::max(mbw, mbh)));
    auto enable = [&](int blockIndex, int halves) {
        enabled[size_t(2 * blockIndex)] = uint8_t((halves >> 1) & 1);
        enabled[size_t(2 * blockIndex + 1)] = uint8_t(halves & 1);
    };
    PaddedPlane* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (bool horizontalEdges : {true, false}) {
        // The block edges first: the decoder filters each block's own inner
        // edge after the block edges that read across it.
        for (bool innerEdges : {false, true}) {
            int within = innerEdges ? 4 : 0;
            for (int plane = 0; plane < 3; ++plane) {
                PaddedPlane& target = *planes[plane];
                int blocksWide = plane == 0 ? 2 * mbw : mbw;
                int blocksHigh = plane == 0 ? 2 * mbh : mbh;
                intptr_t stride = target.Stride();
                if (horizontalEdges) {
                    for (int by = 0; by < blocksHigh; ++by) {
                        for (int bx = 0; bx < blocksWide; ++bx) enable(bx, halvesOf(plane, bx, by, true, innerEdges));
                        FilterAcrossRow(target.Row(8 * by + within), stride, 8 * blocksWide, enabled.data(), pquant);
                    }
                } else {
                    for (int bx = 0; bx < blocksWide; ++bx) {
                        for (int by = 0; by < blocksHigh; ++by) enable(by, halvesOf(plane, bx, by, false, innerEdges));
                        FilterAcrossColumn(target.Row(0) + 8 * bx + within, stride, 8 * blocksHigh, enabled.data(),
                                           pquant);
                    }
                }
            }
        }
    }
}

}  // namespace vc1
