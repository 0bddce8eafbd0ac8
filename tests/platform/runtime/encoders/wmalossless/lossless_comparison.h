// The signals on which the encoder with its AVX2 filter path and the encoder
// built for the baseline alone must give the same packets, and what the
// encoder makes of them. Compiled into the test (AVX2 path chosen where the
// processor has it) and into wmalossless_baseline_encode (baseline only).
#pragma once

#include <string>
#include <vector>

struct BaselineComparisonCase {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int frames = 0;  // sample frames
};

const std::vector<BaselineComparisonCase>& BaselineComparisonCases();

// Every packet's bytes and times, in order.
std::string EncodeForComparison(const BaselineComparisonCase& c);
