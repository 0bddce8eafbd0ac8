// The LMS filters run an AVX2 build of their loop where the processor has
// AVX2; the packets must be those of the baseline build, which runs
// everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "baseline_comparison.h"
#include "command.h"

namespace {

TEST(WmaLosslessAvx2Path, GivesTheBaselinePackets) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "no AVX2 path off x86-64";
#else
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2: only the baseline runs here";
    const auto& cases = BaselineComparisonCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const BaselineComparisonCase& c = cases[i];
        const std::string avx2 = EncodeForComparison(c);
        support::CommandResult baseline =
            support::RunCommand(std::string(XWMV_BIN_DIR) + "/wmalossless_baseline_encode " + std::to_string(i));
        ASSERT_EQ(baseline.status, 0) << "case " << i;
        ASSERT_FALSE(avx2.empty());
        const auto mismatch = std::mismatch(avx2.begin(), avx2.end(), baseline.out.begin(), baseline.out.end());
        EXPECT_TRUE(mismatch.first == avx2.end() && mismatch.second == baseline.out.end())
            << c.sampleRate << " Hz, " << c.channels << " channels, " << c.bitsPerSample
            << " bits: the packets differ from offset " << (mismatch.first - avx2.begin()) << " of " << avx2.size()
            << " (baseline " << baseline.out.size() << ")";
    }
#endif
}

}  // namespace
