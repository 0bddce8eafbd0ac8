// Motion-compensated prediction exactly as the decoder forms it: luma with
// the quarter-sample bicubic filters, chroma bilinear, both with the
// picture's rounding control.
#pragma once

#include <cstdint>

#include "padded_plane.h"

namespace vc1 {

struct MotionVector {
    int x = 0;  // quarter luma samples
    int y = 0;
    bool operator==(const MotionVector& o) const { return x == o.x && y == o.y; }
    bool operator!=(const MotionVector& o) const { return !(*this == o); }
};

// The chroma vector (quarter chroma samples) of a luma vector, with the
// fast chroma rounding toward whole and half samples.
MotionVector ChromaVector(MotionVector luma);

// 16x16 luma prediction of macroblock (mbX, mbY) into out (stride 16).
void PredictLuma(const PaddedPlane& reference, int mbX, int mbY, MotionVector mv, int rnd, uint8_t out[256]);
// Luma block 0..3 (8x8) of that prediction, into its place in out, at the
// block's own vector.
void PredictLumaBlock(const PaddedPlane& reference, int mbX, int mbY, int block, MotionVector mv, int rnd,
                      uint8_t out[256]);
// 8x8 prediction of one chroma plane for macroblock (mbX, mbY) into out
// (stride 8); chromaMv from ChromaVector.
void PredictChroma(const PaddedPlane& reference, int mbX, int mbY, MotionVector chromaMv, int rnd, uint8_t out[64]);

}  // namespace vc1
