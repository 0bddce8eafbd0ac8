// The in-loop deblocking filter of Main profile (LOOPFILTER in the sequence
// header): run on every reconstructed picture, I and P, before it becomes
// the reference, exactly as the decoder runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "motion_compensation.h"
#include "padded_plane.h"
#include "transform.h"

namespace vc1 {

// What the filter's edge decisions read of one macroblock.
enum : uint8_t { kSplitRows = 1, kSplitColumns = 2 };

// The edges a transform has inside a block.
inline uint8_t InnerEdgesOf(BlockTransform transform) {
    bool rows = transform == BlockTransform::k8x4 || transform == BlockTransform::k4x4;
    bool columns = transform == BlockTransform::k4x8 || transform == BlockTransform::k4x4;
    return uint8_t((rows ? kSplitRows : 0) | (columns ? kSplitColumns : 0));
}

struct FilteredMacroblock {
    bool intra = false;
    uint8_t coded = 0;  // bit 5 = Y0 ... bit 0 = Cr: blocks with coefficients
    // Per block, of a coded one: its 4x4 quarters with coefficients (bit 3
    // top left, 2 top right, 1 bottom left, 0 bottom right), and the edges
    // its transform has inside (kSplitRows: at row 4, kSplitColumns: at column 4).
    uint8_t quarters[6] = {15, 15, 15, 15, 15, 15};
    uint8_t splits[6] = {};
    MotionVector mv;  // luma, quarter samples; skipped macroblocks: the predicted one
    // A macroblock of four vectors: each luma block's, and in mv the one its
    // chroma vector comes from.
    bool fourVectors = false;
    MotionVector blockMv[4];
};

// Filters the 8x8 block edges inside the picture, then the edges inside
// blocks that a smaller transform split: all horizontal edges of the
// picture first, then all vertical ones. A block edge is filtered whole
// when a block beside it is intra or the two predict with different vectors
// (chroma: different chroma vectors), else each half where a quarter beside
// it has coefficients; an inner edge each half where a quarter beside it
// has. I pictures pass every macroblock as intra. macroblocks holds
// macroblocksWide x macroblocksHigh entries in raster order.
void LoopFilterPicture(PaddedPicture& picture, int macroblocksWide, int macroblocksHigh, int pquant,
                       const std::vector<FilteredMacroblock>& macroblocks);

}  // namespace vc1
