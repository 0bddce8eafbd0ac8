// The LMS filters run an AVX2 build of their loop where the processor has
// AVX2; the packets must be those of the baseline build, which runs
// everywhere.
#include <gtest/gtest.h>

#include <string>

#include "baseline_comparison.h"
#include "lossless_comparison.h"

namespace {

TEST(WmaLosslessAvx2Path, GivesTheBaselinePackets) {
    const auto& cases = BaselineComparisonCases();
    support::ExpectBaselineBytes(
        XWMV_BIN_DIR "/wmalossless_baseline_encode", cases.size(),
        [&](size_t i) { return EncodeForComparison(cases[i]); },
        [&](size_t i) {
            return std::to_string(cases[i].sampleRate) + " Hz, " + std::to_string(cases[i].channels) + " channel(s), " +
                   std::to_string(cases[i].bitsPerSample) + " bits";
        });
}

}  // namespace
