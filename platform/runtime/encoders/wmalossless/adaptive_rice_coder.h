// The residue code of WMA Lossless: a Rice code whose parameter follows a
// running mean of the coded values, with an escape for long unary runs.
// Encoder and decoder keep the same running sum, so nothing but the values
// is sent.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bit_writer.h"

namespace wmalossless {

using bitstream::BitWriter;

class AdaptiveRiceCoder {
public:
    // On a seekable tile the sum restarts from the mean the tile sends.
    void Start(uint32_t mean, int movingAverageScaling) {
        scaling = movingAverageScaling;
        sum = mean << (scaling + 1);
    }
    void SetScaling(int movingAverageScaling) { scaling = movingAverageScaling; }
    void Clear() { sum = 0; }

    void Encode(int32_t residue, BitWriter& out) {
        uint32_t value = Fold(residue);
        int k = Parameter();
        uint32_t quotient = value >> k;
        if (quotient < 32) {
            out.PutOnesThenZero(quotient);
        } else {
            out.PutOnesThenZero(32);
            uint32_t extra = quotient - 32;
            int width = BitLength(extra);
            if (width == 0) width = 1;
            out.Put(uint32_t(width - 1), 5);
            out.Put(extra, width);
        }
        out.Put(value, k);
        Update(value);
    }
    // The bits Encode would write, with the same state change.
    int Cost(int32_t residue) {
        uint32_t value = Fold(residue);
        int k = Parameter();
        uint32_t quotient = value >> k;
        int bits = k + (quotient < 32 ? int(quotient) + 1 : 33 + 5 + std::max(1, BitLength(quotient - 32)));
        Update(value);
        return bits;
    }

    static uint32_t Fold(int32_t residue) {
        return residue >= 0 ? 2u * uint32_t(residue) : 2u * uint32_t(-(residue + 1)) + 1u;
    }

private:
    static int BitLength(uint32_t value) { return value ? 32 - __builtin_clz(value) : 0; }
    // k = ceil(log2(mean)), and no remainder bits while the mean is at most 1.
    int Parameter() const {
        uint32_t mean = (sum + (1u << scaling)) >> (scaling + 1);
        return mean <= 1 ? 0 : BitLength(mean - 1);
    }
    void Update(uint32_t value) { sum = value + sum - (sum >> scaling); }

    uint32_t sum = 0;
    int scaling = 0;
};

}  // namespace wmalossless
