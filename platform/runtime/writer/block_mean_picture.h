// A picture with its detail dropped: every block of block x block samples
// replaced by its mean. The last resort for a key frame that does not fit
// the buffer even at the coarsest quantizer: at 8, no transform coefficient
// but the DC is left.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/video_segment_codec.h"

// width x height: the luma size; out keeps the input's sample, index,
// times and measures, its planes point into storage.
void BlockMeanPicture(const VideoSegmentPicture& in, int width, int height, int block, std::vector<uint8_t>& storage,
                      VideoSegmentPicture* out);
