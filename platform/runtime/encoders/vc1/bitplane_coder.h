// Codes a one-bit-per-macroblock plane (the skipped-macroblock map) in the
// cheapest of the bitplane modes this encoder writes.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace vc1 {

using bitstream::BitWriter;

// bits[y * width + x] is 0 or 1. Writes INVERT, the mode and the plane.
void WriteBitplane(BitWriter& out, const std::vector<uint8_t>& bits, int width, int height);

}  // namespace vc1
