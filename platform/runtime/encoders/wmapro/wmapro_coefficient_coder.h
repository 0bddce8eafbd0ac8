// Entropy coding of one channel's quantised coefficients in a subframe: 4-tuple
// vector codes up to a split point, run-level codes after it. The split and the
// run-level table are chosen by exact bit counts.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace wmapro {

using bitstream::BitWriter;

class CoefficientCoder {
public:
    struct Plan {
        int vectorCount = 0;  // coefficients sent as vectors, a multiple of 4
        int table = 0;        // run-level table
        int bits = 0;         // everything the coefficients cost, table bit included
    };

    // The cheapest way to send `length` coefficients.
    Plan Choose(const int32_t* values, int length);
    void Write(const int32_t* values, int length, const Plan& plan, BitWriter& out) const;

    // Bits of the field that gives the vector count for a block length.
    static int VectorCountBits(int length);
    static int EscapeRunBits(int length);

private:
    struct NonZero {
        int position;
        int level;
    };
    static int LargeValueBits(uint32_t value);
    static void PutLargeValue(uint32_t value, BitWriter& out);
    static int Vec1Bits(uint32_t magnitude);
    static void PutVec1(uint32_t magnitude, BitWriter& out);
    static int TupleBits(const int32_t* values);
    static void PutTuple(const int32_t* values, BitWriter& out);
    static int RunLevelBits(int table, int run, int level, int length);
    static void PutRunLevel(int table, int run, int32_t value, int length, BitWriter& out);

    std::vector<int> vectorPrefix;  // bits of the first i tuples
    std::vector<NonZero> nonZeros;
    std::vector<int> runLevelSuffix;  // bits of nonZeros[i + 1 ..] after nonZeros[i]
};

}  // namespace wmapro
