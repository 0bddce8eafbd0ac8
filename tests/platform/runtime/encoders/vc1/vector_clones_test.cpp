// The encoder's inner loops run as AVX2 clones where the processor has AVX2;
// the bytes must be those of the baseline build, which runs everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "clone_comparison.h"
#include "command.h"
#include "vector_clones.h"

namespace {

TEST(Vc1VectorClonesTest, Avx2ClonesGiveTheBaselineBytes) {
    if (!VC1_HAS_VECTOR_CLONES) GTEST_SKIP() << "this build has no AVX2 clones (Clang or ThreadSanitizer)";
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2: only the baseline runs here";
    const auto& cases = CloneComparisonCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const CloneComparisonCase& c = cases[i];
        const std::string clones = EncodeForComparison(c);
        support::CommandResult baseline =
            support::RunCommand(std::string(XWMV_BIN_DIR) + "/vc1_baseline_encode " + std::to_string(i));
        ASSERT_EQ(baseline.status, 0) << "case " << i;
        ASSERT_FALSE(clones.empty());
        const auto mismatch = std::mismatch(clones.begin(), clones.end(), baseline.out.begin(), baseline.out.end());
        EXPECT_TRUE(mismatch.first == clones.end() && mismatch.second == baseline.out.end())
            << c.width << "x" << c.height << " at " << c.bitRate << " bit/s, quantizer " << c.fixedQuantizer
            << ": the bytes differ from offset " << (mismatch.first - clones.begin()) << " of " << clones.size()
            << " (baseline " << baseline.out.size() << ")";
    }
}

}  // namespace
