// Motion vector prediction over the picture's grid of 8x8 luma blocks, as
// the decoder forms it in pictures that mix macroblocks of one vector with
// macroblocks of four (one per luma block): the neighbours, their pull-back
// and the hybrid choice; and the one chroma vector of a four-vector
// macroblock.
#pragma once

#include <vector>

#include "motion_compensation.h"

namespace vc1 {

struct VectorPredictor {
    MotionVector pred;    // after pull-back
    bool hybrid = false;  // a HYBRIDPRED bit must be sent
    MotionVector fromA, fromC;
};

// The predictor of macroblock (mbX, mbY) when `block` is -1, else of its
// luma block 0..3, from the vectors of the blocks decided before it
// (blockVectors: 2 mbw x 2 mbh, intra blocks zero). A one-vector
// macroblock's neighbours are the blocks that touch its top-left one.
VectorPredictor PredictBlockVector(const std::vector<MotionVector>& blockVectors, int mbw, int mbh, int mbX, int mbY,
                                   int block);

// The luma vector whose chroma vector a four-vector macroblock takes: the
// component-wise median of its four block vectors.
MotionVector FourVectorChromaSource(const MotionVector vectors[4]);

}  // namespace vc1
