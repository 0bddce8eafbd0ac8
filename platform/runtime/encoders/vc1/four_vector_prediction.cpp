#include "four_vector_prediction.h"

#include <algorithm>
#include <cstdlib>

namespace vc1 {

namespace {

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The mean of the middle two, rounded toward zero.
int Median4(int a, int b, int c, int d) {
    int values[4] = {a, b, c, d};
    std::sort(values, values + 4);
    return (values[1] + values[2]) / 2;
}

}  // namespace

VectorPredictor PredictBlockVector(const std::vector<MotionVector>& blockVectors, int mbw, int mbh, int mbX, int mbY,
                                   int block) {
    bool whole = block < 0;
    int n = whole ? 0 : block;
    int bx = 2 * mbX + (n & 1), by = 2 * mbY + (n >> 1);
    // The above neighbour B sits beside A, on the side the decoder looks:
    // a whole macroblock's is above-right (above-left in the last column).
    int offset = 0;
    if (whole)
        offset = mbX == mbw - 1 ? -1 : 2;
    else if (n == 0)
        offset = mbX > 0 ? -1 : 1;
    else if (n == 1)
        offset = mbX == mbw - 1 ? -1 : 1;
    else
        offset = n == 2 ? 1 : -1;
    bool aValid = mbY > 0 || n >= 2;
    bool bValid = aValid && mbw > 1;
    bool cValid = mbX > 0 || (n & 1);
    size_t stride = size_t(2 * mbw);
    auto at = [&](int x, int y) { return blockVectors[size_t(y) * stride + size_t(x)]; };
    MotionVector a, b, c;
    if (aValid) a = at(bx, by - 1);
    if (bValid) b = at(bx + offset, by - 1);
    if (cValid) c = at(bx - 1, by);
    VectorPredictor p;
    if (int(aValid) + int(bValid) + int(cValid) >= 2)
        p.pred = MotionVector{Median(a.x, b.x, c.x), Median(a.y, b.y, c.y)};
    else if (aValid)
        p.pred = a;
    else if (cValid)
        p.pred = c;
    // Pulled back so that it points at most a few samples outside; a block
    // less far than a macroblock.
    int qx = 64 * mbX + ((n & 1) ? 32 : 0), qy = 64 * mbY + ((n & 2) ? 32 : 0);
    int low = whole ? -60 : -28;
    int limitX = 64 * mbw - 4, limitY = 64 * mbh - 4;
    if (qx + p.pred.x < low) p.pred.x = low - qx;
    if (qy + p.pred.y < low) p.pred.y = low - qy;
    if (qx + p.pred.x > limitX) p.pred.x = limitX - qx;
    if (qy + p.pred.y > limitY) p.pred.y = limitY - qy;
    if (aValid && cValid) {
        int distanceA = std::abs(p.pred.x - a.x) + std::abs(p.pred.y - a.y);
        int distanceC = std::abs(p.pred.x - c.x) + std::abs(p.pred.y - c.y);
        p.hybrid = distanceA > 32 || distanceC > 32;
        p.fromA = a;
        p.fromC = c;
    }
    return p;
}

MotionVector FourVectorChromaSource(const MotionVector vectors[4]) {
    return MotionVector{Median4(vectors[0].x, vectors[1].x, vectors[2].x, vectors[3].x),
                        Median4(vectors[0].y, vectors[1].y, vectors[2].y, vectors[3].y)};
}

}  // namespace vc1
