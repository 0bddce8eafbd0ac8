// wmalossless_baseline_encode CASE: what the encoder, built without its AVX2
// filter path, makes of comparison signal CASE, on standard output.
#include "baseline_comparison.h"
#include "lossless_comparison.h"

int main(int argc, char** argv) {
    return support::BaselineProgramMain(argc, argv, BaselineComparisonCases().size(),
                                        [](size_t i) { return EncodeForComparison(BaselineComparisonCases()[i]); });
}
