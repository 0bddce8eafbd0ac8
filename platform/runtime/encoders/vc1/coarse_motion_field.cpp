#include "coarse_motion_field.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "vector_clones.h"

namespace vc1 {

namespace {

// Coarse pictures read this far outside: blocks of at most 16 samples at
// displacements that leave them at most 8 samples out.
const int kCoarseBorder = 16;
const int kMacroblockBlock = 8;  // a macroblock's 4x4 samples and two around them
// The full searches take blocks of 8x8 samples of pictures a sixteenth of
// the size (128 x 128 at full size), then blocks of 16x16 on the quarter-size
// ones within a few samples of what they found.
const int kAnchorBlock = 16;
const int kRefineReach = 3;
// The full searches' reach on the smallest pictures: 512 x 256 samples at full size.
const int kAnchorReachX = 32;
const int kAnchorReachY = 16;
// Coarse SAD per coarse sample of distance from the neighbours' vectors:
// where the picture is flat, vectors stay together rather than drift.
const int kSmoothness = 2;
// What the full-size search may add to a coarse vector: two coarse samples,
// in quarter samples.
const int kRefinementRoom = 32;

template <int N>
VC1_INLINE_INTO_CLONES int BlockSad(const uint8_t* a, intptr_t strideA, const uint8_t* b, intptr_t strideB) {
    int sum = 0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) sum += std::abs(int(a[y * strideA + x]) - int(b[y * strideB + x]));
    return sum;
}

// Absolute deviation of an 8x8 block from its mean.
VC1_INLINE_INTO_CLONES int Deviation(const uint8_t* block, intptr_t stride) {
    int total = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) total += block[y * stride + x];
    int mean = (total + 32) / 64, deviation = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) deviation += std::abs(block[y * stride + x] - mean);
    return deviation;
}

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

MotionRange CoarseMotionField::SmallestRange() const {
    // A few macroblocks in a hundred that would reach further, mostly where
    // the motion uncovered something and a far block happens to look
    // alike, are better followed to the range's edge than paid for in
    // every escape.
    int beyond = needingRange[1] + needingRange[2] + needingRange[3];
    int allowed = int(field.size() / 16);
    int index = 0;
    while (index < 3 && beyond > allowed) beyond -= needingRange[++index];
    return MotionRange::Of(index);
}

VC1_VECTOR_CLONES void CoarseMotionField::Downscale(const PaddedPlane& plane, PaddedPlane* out) {
    int w = plane.Width() / 4, h = plane.Height() / 4;
    if (out->Width() != w || out->Height() != h) out->Allocate(w, h, kCoarseBorder);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out->Row(y);
        const uint8_t* in[4] = {plane.Row(4 * y), plane.Row(4 * y + 1), plane.Row(4 * y + 2), plane.Row(4 * y + 3)};
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (const uint8_t* r : in) sum += r[4 * x] + r[4 * x + 1] + r[4 * x + 2] + r[4 * x + 3];
            row[x] = uint8_t((sum + 8) >> 4);
        }
    }
    out->ExtendBorder();
}

void CoarseMotionField::SourceBecomesReference() {
    std::swap(smallSource, smallReference);
    std::swap(tinySource, tinyReference);
}

void CoarseMotionField::SetReference(const PaddedPlane& reference) {
    Downscale(reference, &smallReference);
    Downscale(smallReference, &tinyReference);
}

CoarseMotionField::Window CoarseMotionField::WindowAt(const PaddedPlane& plane, int x, int y, int size, int slack,
                                                      int scale, const MotionRange& widest) {
    // The block stays within `slack` samples of the picture, about as far as
    // the decoder's clip of the source position lets a vector point, and
    // within range.
    Window window;
    window.minX = std::max(-slack - x, -widest.x / scale);
    window.maxX = std::max(window.minX, std::min(plane.Width() + slack - size - x, (widest.x - 1) / scale));
    window.minY = std::max(-slack - y, -widest.y / scale);
    window.maxY = std::max(window.minY, std::min(plane.Height() + slack - size - y, (widest.y - 1) / scale));
    return window;
}

template <int N>
VC1_INLINE_INTO_CLONES MotionVector BestInWindow(const PaddedPlane& source, const PaddedPlane& reference, int x, int y,
                                                 int minX, int maxX, int minY, int maxY) {
    const uint8_t* src = source.Row(y) + x;
    intptr_t srcStride = source.Stride(), refStride = reference.Stride();
    // Ties go to the smaller vector: zero is tried first.
    MotionVector best;
    int bestSad = BlockSad<N>(src, srcStride, reference.Row(y) + x, refStride);
    for (int dy = minY; dy <= maxY; ++dy)
        for (int dx = minX; dx <= maxX; ++dx) {
            int sad = BlockSad<N>(src, srcStride, reference.Row(y + dy) + x + dx, refStride);
            if (sad < bestSad) {
                bestSad = sad;
                best = MotionVector{dx, dy};
            }
        }
    return best;
}

VC1_VECTOR_CLONES MotionVector CoarseMotionField::FullSearch(int x, int y, const MotionRange& widest) const {
    int tx = std::max(0, x / 4 - 2), ty = std::max(0, y / 4 - 2);
    Window tiny = WindowAt(tinySource, tx, ty, 8, 2, 64, widest);
    MotionVector found = BestInWindow<8>(tinySource, tinyReference, tx, ty, std::max(tiny.minX, -kAnchorReachX),
                                         std::min(tiny.maxX, kAnchorReachX), std::max(tiny.minY, -kAnchorReachY),
                                         std::min(tiny.maxY, kAnchorReachY));
    Window window = WindowAt(smallSource, x, y, kAnchorBlock, 8, 16, widest);
    auto clampX = [&](int v) { return std::clamp(v, window.minX, window.maxX); };
    auto clampY = [&](int v) { return std::clamp(v, window.minY, window.maxY); };
    return BestInWindow<kAnchorBlock>(smallSource, smallReference, x, y, clampX(4 * found.x - kRefineReach),
                                      clampX(4 * found.x + kRefineReach), clampY(4 * found.y - kRefineReach),
                                      clampY(4 * found.y + kRefineReach));
}

VC1_VECTOR_CLONES void CoarseMotionField::Estimate(const PaddedPlane& source, const std::vector<MotionVector>& previous,
                                                   const MotionRange& widest, bool thorough) {
    Downscale(source, &smallSource);
    Downscale(smallSource, &tinySource);
    mbw = source.Width() / 16;
    mbh = source.Height() / 16;
    field.assign(size_t(mbw) * size_t(mbh), MotionVector{});
    std::fill(needingRange, needingRange + 4, 0);
    int64_t sadSum = 0;
    int w = smallSource.Width(), h = smallSource.Height();
    intptr_t srcStride = smallSource.Stride(), refStride = smallReference.Stride();

    // A full search of the wide window for a few blocks spread over the
    // picture: what a macroblock's neighbours and past cannot suggest, such
    // as the first picture of a fast pan.
    cellsWide = std::clamp(w / 40, 1, 6);
    cellsHigh = std::clamp(h / 40, 1, 4);
    anchors.assign(size_t(cellsWide) * size_t(cellsHigh), MotionVector{});
    for (int cy = 0; cy < cellsHigh; ++cy)
        for (int cx = 0; cx < cellsWide; ++cx) {
            int x = std::max(0, (2 * cx + 1) * w / (2 * cellsWide) - kAnchorBlock / 2);
            int y = std::max(0, (2 * cy + 1) * h / (2 * cellsHigh) - kAnchorBlock / 2);
            anchors[size_t(cy) * size_t(cellsWide) + size_t(cx)] = FullSearch(x, y, widest);
        }
    // Where the blocks of the full searches and the last picture's vectors
    // all stay within half the default range, the macroblocks' own search
    // finds nothing that the full-size one would miss, and the range stays
    // the default one: most pictures of most footage, at no further cost.
    auto within = [](MotionVector v, int halfX, int halfY) { return std::abs(v.x) < halfX && std::abs(v.y) < halfY; };
    bool quiet = true;
    for (const MotionVector& a : anchors) quiet = quiet && within(a, 8, 4);
    for (const MotionVector& v : previous) quiet = quiet && within(v, 128, 64);
    meanDifference = -1;
    if (quiet && !thorough) return;

    for (int mbY = 0; mbY < mbh; ++mbY)
        for (int mbX = 0; mbX < mbw; ++mbX) {
            size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
            int x = 4 * mbX - 2, y = 4 * mbY - 2;
            Window window = WindowAt(smallSource, x, y, kMacroblockBlock, 8, 16, widest);
            const uint8_t* src = smallSource.Row(y) + x;
            MotionVector left = mbX > 0 ? field[mb - 1] : MotionVector{};
            MotionVector top = mbY > 0 ? field[mb - size_t(mbw)] : left;
            MotionVector topRight = mbY > 0 && mbX + 1 < mbw ? field[mb - size_t(mbw) + 1] : top;
            MotionVector neighbours{Median(left.x, top.x, topRight.x), Median(left.y, top.y, topRight.y)};
            auto costAt = [&](MotionVector d, int* sad) {
                *sad = BlockSad<kMacroblockBlock>(src, srcStride, smallReference.Row(y + d.y) + x + d.x, refStride);
                return *sad + kSmoothness * (std::abs(d.x - neighbours.x) + std::abs(d.y - neighbours.y));
            };
            auto inside = [&](MotionVector d) {
                return d.x >= window.minX && d.x <= window.maxX && d.y >= window.minY && d.y <= window.maxY;
            };
            MotionVector past{(previous[mb].x + 8) >> 4, (previous[mb].y + 8) >> 4};
            size_t cell = size_t(std::min(cellsHigh - 1, mbY * cellsHigh / mbh)) * size_t(cellsWide) +
                          size_t(std::min(cellsWide - 1, mbX * cellsWide / mbw));
            MotionVector candidates[6] = {neighbours, left, top, topRight, past, anchors[cell]};
            int zeroSad = 0, sad = 0;
            MotionVector best;
            int bestCost = costAt(MotionVector{}, &zeroSad), bestSad = zeroSad;
            for (int k = 0; k < 6; ++k) {
                const MotionVector& c = candidates[k];
                // Neighbours often agree: a vector already priced cannot win again.
                bool seen = c == MotionVector{};
                for (int j = 0; j < k && !seen; ++j) seen = candidates[j] == c;
                if (seen || !inside(c)) continue;
                int cost = costAt(c, &sad);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestSad = sad;
                    best = c;
                }
            }
            // A few steps of one coarse sample (four at full size) from there.
            for (int moves = 0; moves < 8; ++moves) {
                static const int kDx[4] = {1, -1, 0, 0}, kDy[4] = {0, 0, 1, -1};
                MotionVector next = best;
                for (int k = 0; k < 4; ++k) {
                    MotionVector c{best.x + kDx[k], best.y + kDy[k]};
                    if (!inside(c)) continue;
                    int cost = costAt(c, &sad);
                    if (cost < bestCost) {
                        bestCost = cost;
                        bestSad = sad;
                        next = c;
                    }
                }
                if (next == best) break;
                best = next;
            }
            field[mb] = best;
            sadSum += bestSad;
            // Flat areas match anywhere, and what the motion uncovered
            // matches nothing well: only clear matches, closer than the
            // block is to its own mean, widen the range.
            if (8 * bestSad < 7 * zeroSad && 2 * bestSad < Deviation(src, srcStride))
                ++needingRange[MotionRange::Holding(16 * std::abs(best.x) + kRefinementRoom,
                                                    16 * std::abs(best.y) + kRefinementRoom)
                                   .index];
        }
    meanDifference = double(sadSum) / double(64 * std::max<size_t>(1, field.size()));
}

}  // namespace vc1
