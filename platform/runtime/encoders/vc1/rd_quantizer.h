// Rate-distortion quantization of one 8x8 block, or of the sub-blocks of a
// smaller transform: each level is the one of its nearest, the next lower
// and zero that costs least in squared error plus lambda times the bits of
// its run/level symbols.
#pragma once

#include <cstdint>

#include "transform.h"

namespace vc1 {

// Squared error of the reconstruction per bit, at quantizer pquant: what a
// bit is worth to every decision that trades the two.
float RdLambda(int pquant);

class RdQuantizer {
public:
    // The coefficient coding set the symbols are priced in.
    RdQuantizer(int pquant, bool uniform, int codingSet);

    struct Outcome {
        bool any = false;     // a level left
        float codedCost = 0;  // squared error + lambda * symbol bits, as quantized
        float emptyCost = 0;  // squared error with every level zero
    };
    // Quantizes coefficients (natural layout, as the inverse transform takes
    // them) from scan position `first` on: levels and their reconstruction
    // in natural layout; entries before `first` are left alone.
    Outcome Quantize(const float coefficients[64], const uint8_t* scan, int first, int32_t levels[64],
                     int32_t dequantized[64]) const;
    // The same for every sub-block of a smaller transform (coefficients in
    // its own area of the 8x8 layout, as the forward transform leaves them),
    // each in `scan`, offsets from the sub-block's top-left entry, priced in
    // the same symbols and lambda: outcomes[s] of sub-block s. A sub-block
    // whose levels cost more than none is left empty. Stops, false, once the
    // sub-blocks' costs reach `bound`: what they would add up to is no use.
    bool QuantizeSubblocks(BlockTransform transform, const float coefficients[64], const uint8_t* scan, float bound,
                           int32_t levels[64], int32_t dequantized[64], Outcome outcomes[4]) const;

private:
    struct Magnitudes {
        float magnitude[64];     // |coefficient|
        float nearest[64];       // the nearest level
        float squaredError[64];  // weighted squared error of level zero
    };
    void Measure(const float coefficients[64], const float* errorWeights, Magnitudes& out) const;
    // The levels of `count` scan positions from `first`, scan entries being
    // offsets from `origin` in the 8x8 layout. Levels and reconstruction of
    // those positions are expected zero already.
    Outcome Search(const float coefficients[64], const Magnitudes& measured, const float* errorWeights, int origin,
                   const uint8_t* scan, int first, int count, int32_t levels[64], int32_t dequantized[64]) const;

    int step;      // 2 * pquant
    float offset;  // non-uniform: added to each level's reconstruction
    int maxLevel;
    int codingSet;
    float lambda;
};

}  // namespace vc1
