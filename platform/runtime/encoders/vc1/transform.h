// The 8x8 integer transform of VC-1: the decoder's exact inverse, and a
// forward transform that the inverse undoes up to rounding.
#pragma once

#include <cstdint>

namespace vc1 {

// Coefficients in natural layout, index row * 8 + column (row = vertical
// frequency), scaled as the inverse transform takes them.
void ForwardTransform(const int16_t samples[64], float coefficients[64]);
// Bit-exact with the decoder: rows first (+4 >> 3), then columns (+64, +1 on
// the lower four output rows, >> 7).
void InverseTransform(const int32_t coefficients[64], int16_t samples[64]);

// The smaller transforms an inter block may use instead, in the order the
// picture-level transform field counts them.
enum class BlockTransform : uint8_t { k8x8 = 0, k8x4 = 1, k4x8 = 2, k4x4 = 3 };

// Sub-blocks of a block under a transform: two halves (top then bottom for
// 8x4, left then right for 4x8) or four quarters in raster order.
int SubblockCount(BlockTransform transform);
// Where sub-block `index` starts in the 8x8 layout (row * 8 + column), and
// its size.
int SubblockOffset(BlockTransform transform, int index);
inline int SubblockWidth(BlockTransform transform) {
    return transform == BlockTransform::k4x8 || transform == BlockTransform::k4x4 ? 4 : 8;
}
inline int SubblockHeight(BlockTransform transform) {
    return transform == BlockTransform::k8x4 || transform == BlockTransform::k4x4 ? 4 : 8;
}

// Forward transforms of every sub-block under 8x4, 4x8 and 4x4 at once,
// sharing their passes; each sub-block's coefficients sit in its own area of
// the 8x8 layout, row = vertical frequency.
void ForwardSmallerTransforms(const int16_t samples[64], float coefficients8x4[64], float coefficients4x8[64],
                              float coefficients4x4[64]);
// The decoder's inverse of the sub-blocks whose bit is set in `coded`
// (sub-block 0 in the highest of SubblockCount bits); the others give 0.
void InverseSubblockTransform(BlockTransform transform, uint8_t coded, const int32_t coefficients[64],
                              int16_t samples[64]);
// What a squared coefficient error weighs in squared sample error, per
// index of the 8x8 layout.
const float* SampleErrorWeights(BlockTransform transform);

}  // namespace vc1
