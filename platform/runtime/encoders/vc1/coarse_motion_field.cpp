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
const int kAnchorBlock = 16;     // the blocks of the full searches
// The full searches' reach, coarse samples: 256 x 128 samples at full size.
const int kAnchorReachX = 64;
const int kAnchorReachY = 32;
// Coarse SAD per coarse sample of distance from the neighbours' vectors:
// where the picture is flat, vectors stay together rather than drift.
const int kSmoothness = 2;

template <int N>
VC1_INLINE_INTO_CLONES int BlockSad(const uint8_t* a, intptr_t strideA, const uint8_t* b, intptr_t strideB) {
    int sum = 0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) sum += std::abs(int(a[y * strideA + x]) - int(b[y * strideB + x]));
    return sum;
}

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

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

void CoarseMotionField::SetReference(const PaddedPlane& reference) { Downscale(reference, &smallReference); }

CoarseMotionField::Window CoarseMotionField::WindowAt(int x, int y, int size, const MotionRange& widest) const {
    // The block stays within 8 samples of the picture, which the decoder's
    // clip of the source position would not pass either, and within range.
    int w = smallReference.Width(), h = smallReference.Height();
    Window window;
    window.minX = std::max(-8 - x, -widest.x / 16);
    window.maxX = std::max(window.minX, std::min(w + 8 - size - x, (widest.x - 1) / 16));
    window.minY = std::max(-8 - y, -widest.y / 16);
    window.maxY = std::max(window.minY, std::min(h + 8 - size - y, (widest.y - 1) / 16));
    return window;
}

VC1_VECTOR_CLONES MotionVector CoarseMotionField::FullSearch(int x, int y, int size, const Window& window) const {
    const uint8_t* src = smallSource.Row(y) + x;
    intptr_t srcStride = smallSource.Stride(), refStride = smallReference.Stride();
    auto sadAt = [&](int dx, int dy) {
        const uint8_t* ref = smallReference.Row(y + dy) + x + dx;
        return size == kAnchorBlock ? BlockSad<kAnchorBlock>(src, srcStride, ref, refStride)
                                    : BlockSad<kMacroblockBlock>(src, srcStride, ref, refStride);
    };
    int minX = std::max(window.minX, -kAnchorReachX), maxX = std::min(window.maxX, kAnchorReachX);
    int minY = std::max(window.minY, -kAnchorReachY), maxY = std::min(window.maxY, kAnchorReachY);
    // Ties go to the smaller vector: zero is tried first.
    MotionVector best;
    int bestSad = sadAt(0, 0) - 1;
    for (int dy = minY + (minY & 1); dy <= maxY; dy += 2)
        for (int dx = minX + (minX & 1); dx <= maxX; dx += 2) {
            int sad = sadAt(dx, dy);
            if (sad < bestSad) {
                bestSad = sad;
                best = MotionVector{dx, dy};
            }
        }
    MotionVector center = best;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int px = center.x + dx, py = center.y + dy;
            if ((dx == 0 && dy == 0) || px < minX || px > maxX || py < minY || py > maxY) continue;
            int sad = sadAt(px, py);
            if (sad < bestSad) {
                bestSad = sad;
                best = MotionVector{px, py};
            }
        }
    return best;
}

VC1_VECTOR_CLONES void CoarseMotionField::Estimate(const PaddedPlane& source, const std::vector<MotionVector>& previous,
                                                   const MotionRange& widest) {
    Downscale(source, &smallSource);
    mbw = source.Width() / 16;
    mbh = source.Height() / 16;
    field.assign(size_t(mbw) * size_t(mbh), MotionVector{});
    largestX = largestY = 0;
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
            anchors[size_t(cy) * size_t(cellsWide) + size_t(cx)] =
                FullSearch(x, y, kAnchorBlock, WindowAt(x, y, kAnchorBlock, widest));
        }

    for (int mbY = 0; mbY < mbh; ++mbY)
        for (int mbX = 0; mbX < mbw; ++mbX) {
            size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
            int x = 4 * mbX - 2, y = 4 * mbY - 2;
            Window window = WindowAt(x, y, kMacroblockBlock, widest);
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
            for (const MotionVector& c : candidates) {
                if (!inside(c) || c == best) continue;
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
            // Flat areas match anywhere: only clear matches widen the range.
            if (8 * bestSad < 7 * zeroSad) {
                largestX = std::max(largestX, std::abs(best.x));
                largestY = std::max(largestY, std::abs(best.y));
            }
        }
}

}  // namespace vc1
