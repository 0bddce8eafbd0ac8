#include "sequence_header.h"

#include <algorithm>
#include <cmath>

namespace vc1 {

void SequenceHeader::SetHints(double framesPerSecond, uint32_t bitsPerSecond) {
    // About 2 + 4n frames per second and 32 + 64n kbit/s.
    frameRateHint = std::clamp(int(std::lround((framesPerSecond - 2.0) / 4.0)), 0, 7);
    bitRateHint = std::clamp(int((int64_t(bitsPerSecond) / 1000 - 32) / 64), 0, 31);
}

std::vector<uint8_t> SequenceHeader::Pack() const {
    uint32_t bits = 0;
    auto put = [&](uint32_t value, int count) { bits = (bits << count) | (value & ((1u << count) - 1)); };
    put(uint32_t(profile), 2);
    put(0, 1);  // no old interlaced 4:1:1
    put(0, 1);  // no sprite mode
    put(uint32_t(frameRateHint), 3);
    put(uint32_t(bitRateHint), 5);
    put(loopFilter, 1);
    put(0, 1);  // no WMV2-style intra pictures
    put(0, 1);  // no multi-resolution
    put(1, 1);  // the VC-1 transform (decoders fall back to another one with 0)
    put(fastChromaMotion, 1);
    put(extendedMotion, 1);
    put(uint32_t(dquant), 2);
    put(variableTransform, 1);
    put(0, 1);  // reserved
    put(overlap, 1);
    put(syncMarkers, 1);
    put(rangeReduction, 1);
    put(uint32_t(maxBFrames), 3);
    put(uint32_t(quantizer), 2);
    put(0, 1);  // no frame interpolation flag
    put(1, 1);  // the released bitstream version
    return {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
}

}  // namespace vc1
