#include "loop_filter.h"

#include <algorithm>
#include <cstdlib>

namespace vc1 {

namespace {

inline uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One line across an edge: p[0] is the first sample after the edge, p[-across]
// the last before it. Moves at most the two samples next to the edge, toward
// each other, when the step there stands out from the texture on either
// side but is small against the quantizer. Returns whether the line passed
// the tests that decide for its whole 4-line segment.
bool FilterLine(uint8_t* p, intptr_t across, int pquant) {
    auto at = [&](int k) { return int(p[k * across]); };
    // Arithmetic shifts of negative values round toward minus infinity, as
    // the decoder's do.
    auto measure = [&](int k) { return (2 * (at(k) - at(k + 3)) - 5 * (at(k + 1) - at(k + 2)) + 4) >> 3; };
    int signedA0 = measure(-2);
    int a0 = std::abs(signedA0);
    if (a0 >= pquant) return false;
    int a1 = std::abs(measure(-4));
    int a2 = std::abs(measure(0));
    if (a1 >= a0 && a2 >= a0) return false;
    int step = at(-1) - at(0);
    int clip = std::abs(step) >> 1;
    if (clip == 0) return false;
    int d = 5 * (std::min(a1, a2) - a0);  // never positive
    int magnitude = std::abs(d) >> 3;
    bool dNegative = (d < 0) != (signedA0 < 0);
    if (dNegative != (step < 0)) return true;  // the correction would widen the step
    magnitude = std::min(magnitude, clip);
    int correction = dNegative ? -magnitude : magnitude;
    p[-across] = Clip255(at(-1) - correction);
    p[0] = Clip255(at(0) + correction);
    return true;
}

// A segment of 4 lines along the edge: its third line decides for all four.
void FilterSegment(uint8_t* p, intptr_t across, intptr_t along, int pquant) {
    if (!FilterLine(p + 2 * along, across, pquant)) return;
    FilterLine(p, across, pquant);
    FilterLine(p + along, across, pquant);
    FilterLine(p + 3 * along, across, pquant);
}

// The chroma vector the decoder compares, before fast chroma rounding.
MotionVector ComparedChromaVector(MotionVector mv) {
    auto half = [](int m) { return (m + ((m & 3) == 3 ? 1 : 0)) >> 1; };
    return MotionVector{half(mv.x), half(mv.y)};
}

}  // namespace

void LoopFilterPicture(PaddedPicture& picture, int mbw, int mbh, int pquant,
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
    // Halves of 4 samples along an edge starting at p.
    auto filterHalves = [&](uint8_t* p, intptr_t across, intptr_t along, int halves) {
        if (halves & 2) FilterSegment(p, across, along, pquant);
        if (halves & 1) FilterSegment(p + 4 * along, across, along, pquant);
    };
    PaddedPlane* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (bool horizontalEdges : {true, false}) {
        // The block edges first: the decoder filters each block's own inner
        // edge after the block edges that read across it.
        for (bool innerEdges : {false, true}) {
            for (int plane = 0; plane < 3; ++plane) {
                PaddedPlane& target = *planes[plane];
                int blocksWide = plane == 0 ? 2 * mbw : mbw;
                int blocksHigh = plane == 0 ? 2 * mbh : mbh;
                intptr_t stride = target.Stride();
                for (int by = 0; by < blocksHigh; ++by) {
                    for (int bx = 0; bx < blocksWide; ++bx) {
                        uint8_t* origin = target.Row(8 * by) + 8 * bx;
                        if (innerEdges) {
                            int halves = inner(plane, bx, by, horizontalEdges);
                            if (horizontalEdges)
                                filterHalves(origin + 4 * stride, stride, 1, halves);
                            else
                                filterHalves(origin + 4, 1, stride, halves);
                        } else if (horizontalEdges && by > 0) {
                            filterHalves(origin, stride, 1, filtered(plane, bx, by - 1, bx, by, true));
                        } else if (!horizontalEdges && bx > 0) {
                            filterHalves(origin, 1, stride, filtered(plane, bx - 1, by, bx, by, false));
                        }
                    }
                }
            }
        }
    }
}

}  // namespace vc1
