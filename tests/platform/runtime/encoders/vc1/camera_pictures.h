// Real camera footage for the encoder's tests: the Windows-made clip of the
// shared test data, as FFmpeg decodes it.
#pragma once

#include <vector>

#include "vc1_test_support.h"

// Its first `count` pictures (768x576); none when the shared test data is absent.
std::vector<TestPicture> CameraPictures(int count);
