// The encoder's inner loops run as AVX2 clones where the processor has AVX2;
// the bytes must be those of the baseline build, which runs everywhere.
#include <gtest/gtest.h>

#include <string>

#include "baseline_comparison.h"
#include "clone_comparison.h"
#include "vector_clones.h"

namespace {

TEST(Vc1VectorClonesTest, Avx2ClonesGiveTheBaselineBytes) {
    if (!VC1_HAS_VECTOR_CLONES) GTEST_SKIP() << "this build has no AVX2 clones (Clang or ThreadSanitizer)";
    const auto& cases = CloneComparisonCases();
    support::ExpectBaselineBytes(
        XWMV_BIN_DIR "/vc1_baseline_encode", cases.size(), [&](size_t i) { return EncodeForComparison(cases[i]); },
        [&](size_t i) {
            return std::to_string(cases[i].width) + "x" + std::to_string(cases[i].height) + " at " +
                   std::to_string(cases[i].bitRate) + " bit/s, quantizer " + std::to_string(cases[i].fixedQuantizer);
        });
}

}  // namespace
