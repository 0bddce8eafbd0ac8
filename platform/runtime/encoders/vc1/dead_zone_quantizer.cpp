#include "dead_zone_quantizer.h"

#include <algorithm>
#include <cmath>

#include "coefficient_coder.h"
#include "vector_clones.h"

namespace vc1 {

VC1_VECTOR_CLONES void DeadZoneQuantize(const float coefficients[64], int first, int pquant, bool uniform,
                                        float rounding, int32_t levels[64], int32_t dequantized[64]) {
    float step = float(2 * pquant);
    float inverseStep = 1.0f / step;
    float maxLevel = float(EscapeFields::MaxLevel(pquant));
    float offset = uniform ? 0.0f : float(pquant);
    // Branch-free and all in floats, so that it vectorises even without
    // 32-bit integer multiplies: sign apart, clamp, truncate, and the
    // reconstruction while the level is still a float (small integers, exact).
    for (int k = first; k < 64; ++k) {
        float magnitude = std::max(std::fabs(coefficients[k]) - offset, 0.0f);
        float level = float(int32_t(std::min(magnitude * inverseStep + rounding, maxLevel)));
        float reconstructed = level * step + (level > 0.0f ? offset : 0.0f);
        levels[k] = int32_t(std::copysign(level, coefficients[k]));
        dequantized[k] = int32_t(std::copysign(reconstructed, coefficients[k]));
    }
}

}  // namespace vc1
