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

}  // namespace vc1
