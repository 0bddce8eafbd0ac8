// Comparing a library's build that may take AVX2 code paths with its
// baseline copy (xwmv_add_baseline_comparison in tests/CMakeLists.txt): the
// copy runs in a program of its own, which prints the bytes one numbered
// case gives, and the test, built with the library itself, computes the
// same case in process and compares.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "command.h"

namespace support {

// The main of the baseline program: prints encode(CASE) for its one argument.
int BaselineProgramMain(int argc, char** argv, size_t caseCount, const std::function<std::string(size_t)>& encode);

// Expects every case's bytes in this process to equal those `program` (its
// path) prints; skipped where the processor has no AVX2, as then
// both run the baseline.
inline void ExpectBaselineBytes(const std::string& program, size_t caseCount,
                                const std::function<std::string(size_t)>& encode,
                                const std::function<std::string(size_t)>& describe) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2: only the baseline runs here";
#else
    GTEST_SKIP() << "no AVX2 paths off x86-64";
#endif
    for (size_t i = 0; i < caseCount; ++i) {
        const std::string here = encode(i);
        const CommandResult baseline = RunCommand(ShellQuoted(program) + " " + std::to_string(i));
        ASSERT_EQ(baseline.status, 0) << program << " " << i;
        ASSERT_FALSE(here.empty()) << describe(i);
        const auto mismatch = std::mismatch(here.begin(), here.end(), baseline.out.begin(), baseline.out.end());
        EXPECT_TRUE(mismatch.first == here.end() && mismatch.second == baseline.out.end())
            << describe(i) << ": the bytes differ from offset " << (mismatch.first - here.begin()) << " of "
            << here.size() << " (baseline: " << baseline.out.size() << ")";
    }
}

}  // namespace support
