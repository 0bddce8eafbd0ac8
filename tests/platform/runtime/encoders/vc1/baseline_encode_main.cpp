// vc1_baseline_encode CASE: what the encoder, built without its AVX2 clones,
// makes of comparison clip CASE, on standard output.
#include "baseline_comparison.h"
#include "clone_comparison.h"

int main(int argc, char** argv) {
    return support::BaselineProgramMain(argc, argv, CloneComparisonCases().size(),
                                        [](size_t i) { return EncodeForComparison(CloneComparisonCases()[i]); });
}
