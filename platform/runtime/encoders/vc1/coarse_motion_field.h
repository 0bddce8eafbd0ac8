// A rough vector for every macroblock, found on pictures of a quarter of
// the width and height, where a move of a hundred samples is twenty-five and
// a wide window costs a sixteenth: the full-size search then only refines it.
#pragma once

#include <cstddef>
#include <vector>

#include "motion_compensation.h"
#include "motion_range.h"
#include "padded_plane.h"

namespace vc1 {

class CoarseMotionField {
public:
    // Each sample the rounded mean of a 4x4 block of the (aligned) plane.
    static void Downscale(const PaddedPlane& plane, PaddedPlane* out);

    // The picture that the next ones are compared with.
    void SetReference(const PaddedPlane& reference);
    // Estimates the motion of every macroblock of source against the
    // reference, for vectors within `widest`; previous: the last picture's
    // vectors per macroblock (quarter samples), tried first.
    void Estimate(const PaddedPlane& source, const std::vector<MotionVector>& previous, const MotionRange& widest);
    // A macroblock's vector, whole samples in quarter-sample units.
    MotionVector At(size_t mb) const { return MotionVector{16 * field[mb].x, 16 * field[mb].y}; }
    // The largest components, in quarter samples, of the vectors that match
    // clearly better than no motion.
    int LargestX() const { return 16 * largestX; }
    int LargestY() const { return 16 * largestY; }

private:
    struct Window {
        int minX, maxX, minY, maxY;  // displacements, coarse samples
    };
    // Every second displacement of the window, then the eight around the best.
    MotionVector FullSearch(int x, int y, int size, const Window& window) const;
    Window WindowAt(int x, int y, int size, const MotionRange& widest) const;

    int mbw = 0, mbh = 0;
    PaddedPlane smallSource, smallReference;
    std::vector<MotionVector> field;  // coarse samples, per macroblock
    std::vector<MotionVector> anchors;  // of the full searches, per grid cell
    int cellsWide = 0, cellsHigh = 0;
    int largestX = 0, largestY = 0;
};

}  // namespace vc1
