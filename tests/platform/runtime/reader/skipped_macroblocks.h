// WMV 8 files whose P pictures just before each key frame skip every
// macroblock through the per-macroblock skip map: the macroblock types such
// pictures leave in FFmpeg's picture buffers reach the key frame's loop
// filter, so a decoder started afresh at the key frame decodes it otherwise.
#pragma once

#include <string>

namespace rt {

// Remuxes a WMV2 file made by ffmpeg (video only), replacing the last
// `replaced` P pictures before every key frame but the first. Answers an
// empty text on success, else what failed.
std::string WriteWithSkippedMacroblocks(const std::string& source, const std::string& target, int replaced);

}  // namespace rt
