// Dead-zone quantization: each level the coefficient's magnitude over the
// step, less the non-uniform quantizer's dead offset, rounded up from
// `rounding`.
#pragma once

#include <cstdint>

namespace vc1 {

// Levels and their reconstruction of coefficients first..63 (natural
// layout) at quantizer pquant; entries before `first` are left alone.
void DeadZoneQuantize(const float coefficients[64], int first, int pquant, bool uniform, float rounding,
                      int32_t levels[64], int32_t dequantized[64]);

}  // namespace vc1
