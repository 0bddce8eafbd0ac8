// Which macroblocks of a P picture take a finer quantizer than the
// picture's own (DQUANT 1 in the sequence header, one bit per macroblock):
// flat ones, where a coarse step shows as banding and blocking while it
// saves few bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "padded_plane.h"

namespace vc1 {

using bitstream::BitWriter;

class MacroblockQuantizer {
public:
    MacroblockQuantizer(int macroblocksWide, int macroblocksHigh);

    // Finds the flat macroblocks of a picture's luma.
    void Measure(const PaddedPlane& luma);
    // The quantizer of the flat macroblocks last measured, for a picture at
    // pquant; none when too few or nearly all are flat (then the picture's
    // quantizer serves them as well).
    void Choose(int pquant);
    // Every macroblock at the picture's quantizer.
    void Clear();
    // Whether the picture sends a quantizer per macroblock (DQUANTFRM).
    bool Active() const { return fineQuantizer > 0; }
    bool IsFine(size_t mb) const { return Active() && fine[mb] != 0; }
    // The quantizer a macroblock's inter blocks are coded at.
    int QuantizerOf(size_t mb, int pquant) const { return IsFine(mb) ? fineQuantizer : pquant; }
    int FineQuantizer() const { return fineQuantizer; }
    // The picture header's VOPDQUANT.
    void WriteHeader(BitWriter& out) const;
    // Its bits, and each coded macroblock's.
    int HeaderBits() const { return Active() ? 1 + 2 + 1 + 3 + 5 : 1; }
    int MacroblockBits() const { return Active() ? 1 : 0; }

    // Mean absolute difference of neighbouring luma samples inside a
    // macroblock: small for flat areas and smooth gradients alike, large
    // for texture and edges.
    static double Activity(const PaddedPlane& luma, int mbX, int mbY);
    // The finer quantizer of flat macroblocks in a picture at pquant; 0
    // where pquant is fine enough already.
    static int FineQuantizerAt(int pquant);
    // A quantized intra DC of a block at quantizer `from` as the decoder
    // rescales it to predict a block at quantizer `to`.
    static int RescaleDc(int dc, int from, int to);

private:
    int mbw, mbh;
    int fineQuantizer = 0;
    std::vector<uint8_t> fine;  // per macroblock
    size_t flatCount = 0;
};

}  // namespace vc1
