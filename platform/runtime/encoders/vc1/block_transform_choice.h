// The variable-size transform of inter blocks: which of 8x8, 8x4, 4x8 and
// 4x4 codes a residual for the fewest bits at its error, and the syntax
// that tells the decoder (TTMB per macroblock, TTBLK and SUBBLKPAT per block).
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "coefficient_coder.h"
#include "transform.h"

namespace vc1 {

using bitstream::BitWriter;

// How a coded inter block is transformed, and which of its sub-blocks have
// coefficients: sub-block 0 in the highest of SubblockCount bits.
struct BlockTransformCoding {
    BlockTransform transform = BlockTransform::k8x8;
    uint8_t coded = 1;
};

// What the forward quantizer of inter blocks does, as the picture coder
// applies it: levels by squared error + RdLambda(pquant) * bits, or by a
// dead zone of `rounding`.
struct InterQuantizer {
    int pquant = 8;
    bool uniform = true;
    bool rateDistortion = true;
    float rounding = 0.0f;
};

struct SmallerTransform {
    BlockTransformCoding coding;
    int32_t levels[64];       // each sub-block's levels in its own area
    int32_t dequantized[64];  // what the decoder multiplies them back to
    float savedBits = 0;      // the price it saves against the 8x8 levels, in bits
};

// Whether a smaller transform codes the residual for less than its 8x8
// levels do, priced as squared error + lambda * bits, with the lambda and
// the quantizer the 8x8 levels were chosen by; if so, `out` holds it.
bool ChooseSmallerTransform(const int16_t residual[64], const float coefficients8x8[64], const int32_t levels8x8[64],
                            const int32_t dequantized8x8[64], const InterQuantizer& quantizer, SmallerTransform* out);

// What a coded inter macroblock pays to say that all its blocks are 8x8,
// in a picture that signals transforms per macroblock.
int EightByEightMacroblockBits(int pquant);

// The scan of each sub-block of a smaller transform, as offsets in the 8x8
// layout from its top-left entry.
const uint8_t* SubblockScan(BlockTransform transform);

// Appends the symbols of each coded sub-block of a smaller transform in its
// own scan.
void AppendSubblockSymbols(const int32_t levels[64], BlockTransformCoding coding, std::vector<RunLevel>& out);

// The quarters of a block with coefficients, bit 3 top left ... bit 0
// bottom right, as the loop filter reads them.
uint8_t CodedQuarters(BlockTransformCoding coding);

// The transform syntax of one coded inter macroblock of a picture that
// signals transforms per macroblock: the cheaper of TTMB for the first
// coded block with TTBLK for the others, and TTMB for all of them.
class MacroblockTransformSyntax {
public:
    // codings[b] of block b (0..3 luma, 4 Cb, 5 Cr); cbp bit 5 - b says
    // whether block b is coded; at least one is.
    MacroblockTransformSyntax(const BlockTransformCoding codings[6], uint8_t cbp, int pquant);
    void WriteMacroblock(BitWriter& out) const { out.Put(macroblockCode, macroblockLength); }
    // What block b sends before its coefficients.
    void WriteBlock(BitWriter& out, int block) const { out.Put(blockCode[block], blockLength[block]); }

private:
    uint32_t macroblockCode = 0;
    int macroblockLength = 0;
    uint32_t blockCode[6] = {};
    int blockLength[6] = {};
};

}  // namespace vc1
