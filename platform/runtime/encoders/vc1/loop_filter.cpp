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

// 8 samples of edge starting at p.
void FilterEdge(uint8_t* p, intptr_t across, intptr_t along, int pquant) {
    FilterSegment(p, across, along, pquant);
    FilterSegment(p + 4 * along, across, along, pquant);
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
    // Whether the edge between 8x8 blocks a and b of a plane is filtered;
    // blocks are given by their positions in the plane's block grid.
    auto filtered = [&](int plane, int ax, int ay, int bx, int by) {
        int shift = plane == 0 ? 1 : 0;
        const FilteredMacroblock& a = mbAt(ax >> shift, ay >> shift);
        const FilteredMacroblock& b = mbAt(bx >> shift, by >> shift);
        if (a.intra || b.intra) return true;
        auto bit = [&](int x, int y) { return plane == 0 ? 5 - (2 * (y & 1) + (x & 1)) : 2 - plane; };
        if ((a.coded >> bit(ax, ay)) & 1 || (b.coded >> bit(bx, by)) & 1) return true;
        if (&a == &b) return false;
        return plane == 0 ? a.mv != b.mv : ComparedChromaVector(a.mv) != ComparedChromaVector(b.mv);
    };
    PaddedPlane* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (bool horizontalEdges : {true, false}) {
        for (int plane = 0; plane < 3; ++plane) {
            PaddedPlane& target = *planes[plane];
            int blocksWide = plane == 0 ? 2 * mbw : mbw;
            int blocksHigh = plane == 0 ? 2 * mbh : mbh;
            intptr_t stride = target.Stride();
            if (horizontalEdges) {
                for (int by = 1; by < blocksHigh; ++by)
                    for (int bx = 0; bx < blocksWide; ++bx)
                        if (filtered(plane, bx, by - 1, bx, by))
                            FilterEdge(target.Row(8 * by) + 8 * bx, stride, 1, pquant);
            } else {
                for (int by = 0; by < blocksHigh; ++by)
                    for (int bx = 1; bx < blocksWide; ++bx)
                        if (filtered(plane, bx - 1, by, bx, by))
                            FilterEdge(target.Row(8 * by) + 8 * bx, 1, stride, pquant);
            }
        }
    }
}

}  // namespace vc1
