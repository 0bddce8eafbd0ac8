// Motion-compensated prediction exactly as the decoder forms it: luma with
// the quarter-sample bicubic filters, chroma bilinear, both with the
// picture's rounding control.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "padded_plane.h"

namespace vc1 {

struct MotionVector {
    int x = 0;  // quarter luma samples
    int y = 0;
    bool operator==(const MotionVector& o) const { return x == o.x && y == o.y; }
    bool operator!=(const MotionVector& o) const { return !(*this == o); }
};

// Sum of absolute differences of two 16x16 luma blocks.
inline int Sad16(const uint8_t* a, intptr_t strideA, const uint8_t* b, intptr_t strideB) {
    int sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = a + y * strideA;
        const uint8_t* q = b + y * strideB;
        for (int x = 0; x < 16; ++x) sum += std::abs(int(p[x]) - int(q[x]));
    }
    return sum;
}

// The chroma vector (quarter chroma samples) of a luma vector, with the
// fast chroma rounding toward whole and half samples, toward zero (or,
// where the decoder adds a B picture's backward prediction to its forward
// one, away from zero).
MotionVector ChromaVector(MotionVector luma, bool awayFromZero = false);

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
