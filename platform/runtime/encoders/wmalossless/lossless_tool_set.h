// The prediction tools a seekable tile switches on, and their settings; they
// hold until the next seekable tile.
#pragma once

#include <vector>

namespace wmalossless {

struct CdlmsStage {
    int order = 16;    // multiple of 8, 8 .. 256
    int scaling = 12;  // coefficients are fixed point with this many fraction bits
};

struct LosslessToolSet {
    // A fixed low-pass pre-filter: x[t] - (sum c_j x[t-1-j]) >> acScaling.
    bool acFilter = false;
    int acScaling = 6;
    std::vector<int> acCoefficients{61};  // each 1 .. 2^acScaling
    bool midSide = false;                 // stereo only
    // Filter 0 sees the signal, each next one the error of the one before.
    // The count stays the same for a whole stream: the decoder clears only
    // as many filters at a seekable tile as the previous one had.
    std::vector<CdlmsStage> cdlms;
    int movingAverageScaling = 5;  // 0 .. 7: how fast the residue code adapts
};

}  // namespace wmalossless
