// The 4-byte sequence header of a WMV3 stream (the codec data that follows
// the BITMAPINFOHEADER), and the profile and tools it announces.
#pragma once

#include <cstdint>
#include <vector>

namespace vc1 {

struct SequenceHeader {
    int profile = 1;        // 0 Simple, 1 Main
    int frameRateHint = 7;  // 3 bits: post-processing hints, informative only
    int bitRateHint = 31;   // 5 bits
    bool loopFilter = false;
    bool fastChromaMotion = true;
    bool extendedMotion = false;
    int dquant = 0;
    bool variableTransform = false;
    bool overlap = false;
    bool syncMarkers = false;
    bool rangeReduction = false;
    int maxBFrames = 0;
    int quantizer = 1;  // 0 implicit, 1 explicit per picture, 2 non-uniform, 3 uniform

    // The hints from a frame rate and bit rate, as Windows encoders fill them.
    void SetHints(double framesPerSecond, uint32_t bitsPerSecond);
    std::vector<uint8_t> Pack() const;
};

}  // namespace vc1
