// Rate-distortion quantization of one 8x8 block: each level is the one of
// its nearest, the next lower and zero that costs least in squared error
// plus lambda times the bits of its run/level symbols.
#pragma once

#include <cstdint>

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

private:
    int step;      // 2 * pquant
    float offset;  // non-uniform: added to each level's reconstruction
    int maxLevel;
    int codingSet;
    float lambda;
};

}  // namespace vc1
