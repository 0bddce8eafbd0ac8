// wmalossless_baseline_encode CASE: writes what the encoder, built without
// its AVX2 filter path, makes of comparison signal CASE to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "baseline_comparison.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wmalossless_baseline_encode CASE\n");
        return 2;
    }
    const size_t index = std::strtoul(argv[1], nullptr, 10);
    if (index >= BaselineComparisonCases().size()) {
        std::fprintf(stderr, "wmalossless_baseline_encode: no case %s\n", argv[1]);
        return 2;
    }
    const std::string bytes = EncodeForComparison(BaselineComparisonCases()[index]);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
