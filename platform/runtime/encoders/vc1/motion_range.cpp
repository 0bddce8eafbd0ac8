/*
 * Ties a range index to its vector limits and escape widths, and finds the narrowest range for
 * given magnitudes.
 */
#include "motion_range.h"

#include <algorithm>

namespace vc1 {

MotionRange MotionRange::Of(int index) {
    static const int kBitsX[4] = {9, 10, 12, 13};
    static const int kBitsY[4] = {8, 9, 10, 11};
    MotionRange range;
    range.index = std::clamp(index, 0, 3);
    range.escapeBitsX = kBitsX[range.index];
    range.escapeBitsY = kBitsY[range.index];
    range.x = 1 << (range.escapeBitsX - 1);
    range.y = 1 << (range.escapeBitsY - 1);
    return range;
}

MotionRange MotionRange::Holding(int largestX, int largestY) {
    for (int index = 0; index < 3; ++index) {
        MotionRange range = Of(index);
        // Strictly below: a magnitude of 256 exceeds range 0's largest vector, 255, and moves on
        // to range 1.
        if (largestX < range.x && largestY < range.y) return range;
    }
    return Of(3);
}

}  // namespace vc1
