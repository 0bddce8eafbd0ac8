// The clips on which the encoder built with its AVX2 clones and the encoder
// built for the baseline alone must give the same bytes, and what the
// encoder makes of them. Compiled into the test (with the clones) and into
// vc1_baseline_encode (without).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CloneComparisonCase {
    int width = 0;
    int height = 0;
    uint32_t bitRate = 0;
    int fixedQuantizer = 0;  // 0: rate control
    int frames = 0;
};

const std::vector<CloneComparisonCase>& CloneComparisonCases();

// Every picture's bytes, key-frame flag and quantizer, and the encoder's
// reconstruction of it, in order, after the sequence header.
std::string EncodeForComparison(const CloneComparisonCase& c);
