// What every stream of the WMV3 encoder must satisfy once FFmpeg decodes it.
#pragma once

#include <vector>

#include "vc1_test_support.h"

// Decodes with FFmpeg and checks that it took every picture without a word,
// that each is what the encoder reconstructed, within `floor` dB of its
// source, and a key frame where the encoder made one.
void ExpectDecodes(const EncodedStream& stream, const std::vector<TestPicture>& pictures, double floor);
