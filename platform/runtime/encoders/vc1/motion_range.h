// The span of vectors a P picture can code. Without extended vectors the
// sequence has one; with them each picture picks one of four (MVRANGE), and
// the differential's escape fields widen with it.
#pragma once

#include "motion_compensation.h"

namespace vc1 {

struct MotionRange {
    int index = 0;         // MVRANGE, 0..3
    int x = 256, y = 128;  // vectors lie in [-x, x - 1] and [-y, y - 1], quarter samples
    int escapeBitsX = 9;   // the escape's raw fields: the low bits of the differential
    int escapeBitsY = 8;

    static MotionRange Of(int index);
    // The smallest range whose vectors reach these magnitudes (quarter
    // samples) both ways; the widest when none does.
    static MotionRange Holding(int largestX, int largestY);
    bool Holds(MotionVector v) const { return v.x >= -x && v.x < x && v.y >= -y && v.y < y; }
    // A differential as the decoder's modular addition leaves it.
    MotionVector Wrap(MotionVector d) const {
        return MotionVector{((d.x + x) & (2 * x - 1)) - x, ((d.y + y) & (2 * y - 1)) - y};
    }
};

}  // namespace vc1
