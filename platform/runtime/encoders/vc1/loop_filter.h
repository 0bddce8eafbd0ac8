// The in-loop deblocking filter of Main profile (LOOPFILTER in the sequence
// header): run on every reconstructed picture, I and P, before it becomes
// the reference, exactly as the decoder runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "motion_compensation.h"
#include "padded_plane.h"

namespace vc1 {

// What the filter's edge decisions read of one macroblock.
struct FilteredMacroblock {
    bool intra = false;
    uint8_t coded = 0;  // bit 5 = Y0 ... bit 0 = Cr: blocks with coefficients
    MotionVector mv;    // luma, quarter samples; skipped macroblocks: the predicted one
};

// Filters the 8x8 block edges inside the picture: all horizontal edges of
// the picture first, then all vertical ones. An edge is filtered when a
// block beside it is intra or coded, or when the two predict with different
// vectors (chroma: different chroma vectors); I pictures pass every
// macroblock as intra. macroblocks holds macroblocksWide x macroblocksHigh
// entries in raster order.
void LoopFilterPicture(PaddedPicture& picture, int macroblocksWide, int macroblocksHigh, int pquant,
                       const std::vector<FilteredMacroblock>& macroblocks);

}  // namespace vc1
