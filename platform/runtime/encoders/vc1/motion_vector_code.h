// How a motion vector differential is sent (MVDATA): the joint size class
// of its two components, their extra bits or the escape, and whether the
// macroblock has coefficients; shared by P and B pictures.
#pragma once

#include "bit_writer.h"
#include "motion_compensation.h"
#include "motion_range.h"

namespace vc1 {

using bitstream::BitWriter;

// Motion vector range of the sequence (no extended range): quarter samples.
const int kRangeX = 256;
const int kRangeY = 128;

// The joint index of an intra macroblock and of the escape.
const int kMvEscapeIndex = 35;
const int kMvIntraIndex = 36;

inline int WrapVector(int value, int range) { return ((value + range) & (2 * range - 1)) - range; }
// The differential of mv from its predictor, in the signed range.
inline MotionVector Differential(MotionVector mv, MotionVector predicted, const MotionRange& range = MotionRange{}) {
    return range.Wrap(MotionVector{mv.x - predicted.x, mv.y - predicted.y});
}

// Size class of one differential component (quarter samples).
int MvClass(int magnitude);
// 6 * vertical class + horizontal class, or the escape.
int MvIndex(MotionVector differential);
// The MVDATA symbol of a differential, or of an intra macroblock.
inline int MvSymbol(int index, bool withCoefficients) { return withCoefficients ? 36 + index : index - 1; }
// Bits of MVDATA in `table`; a zero differential without coefficients has
// no symbol, and is priced as if it had them.
// The escape's fields are as wide as the picture's vector range asks.
int MvBits(MotionVector differential, int table, bool withCoefficients, const MotionRange& range = MotionRange{});
// Writes MVDATA: the differential (not of an intra macroblock), or intra.
void WriteMvData(BitWriter& out, int table, MotionVector differential, bool withCoefficients, bool intra,
                 const MotionRange& range = MotionRange{});

}  // namespace vc1
