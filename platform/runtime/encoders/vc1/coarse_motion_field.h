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
    // The same from the source of the last Estimate: the coarse search
    // looks for the motion of the pictures themselves, which the decoded
    // reference only blurs, and need not scale that down again.
    void SourceBecomesReference();
    // Estimates the motion of every macroblock of source against the
    // reference, for vectors within `widest`; previous: the last picture's
    // vectors per macroblock (quarter samples), tried first. Unless
    // thorough, a picture whose motion is plainly small gets no vectors
    // (all zero) and no MeanDifference (-1).
    void Estimate(const PaddedPlane& source, const std::vector<MotionVector>& previous, const MotionRange& widest,
                  bool thorough);
    // A macroblock's vector, whole samples in quarter-sample units.
    MotionVector At(size_t mb) const { return MotionVector{16 * field[mb].x, 16 * field[mb].y}; }
    // The smallest range that holds, with room for their refinement, the
    // vectors of all but a few of the macroblocks that match clearly better
    // than with no motion.
    MotionRange SmallestRange() const;
    // The mean absolute difference of the quarter-size samples around each
    // macroblock from the reference's at its vector.
    double MeanDifference() const { return meanDifference; }

private:
    struct Window {
        int minX, maxX, minY, maxY;  // displacements, coarse samples
    };
    // The best vector of the 16x16 block at (x, y) of the quarter-size
    // source: every displacement on the smallest pictures, then the few
    // around the best on the quarter-size ones.
    MotionVector FullSearch(int x, int y, const MotionRange& widest) const;
    // The displacements of a block of `size` at (x, y) of a plane `scale`
    // quarter samples to a sample.
    static Window WindowAt(const PaddedPlane& plane, int x, int y, int size, int slack, int scale,
                           const MotionRange& widest);

    int mbw = 0, mbh = 0;
    PaddedPlane smallSource, smallReference;  // a quarter of the width and height
    PaddedPlane tinySource, tinyReference;    // a sixteenth
    std::vector<MotionVector> field;          // coarse samples, per macroblock
    std::vector<MotionVector> anchors;        // of the full searches, per grid cell
    int cellsWide = 0, cellsHigh = 0;
    int needingRange[4] = {};  // clear matches by the smallest range that holds them
    double meanDifference = 0;
};

}  // namespace vc1
