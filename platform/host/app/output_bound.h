// How large an output may grow before the converter stops it: far more than
// any real input explains, far less than a disk. Damaged timestamps that slip
// past the timeline's repair end here as an error instead of a full disk.
#pragma once

#include <cstdint>

#include "media_types.h"

namespace xwmvapp {

// The output bound: an output stops with an error once it passes
// kOutputFloorBytes + 2 x (the decoded media's bytes per second) x (the input's
// bytes / 256 + kOutputSlackSeconds), which no real input comes near. An input
// whose size is not known (inputBytes 0) has no bound.
constexpr double kOutputFloorBytes = 64.0 * 1024 * 1024;
constexpr double kOutputSlackSeconds = 60;
int64_t outputByteLimit(const SourceInfo& info, bool audio, bool video, int64_t inputBytes);

}  // namespace xwmvapp
