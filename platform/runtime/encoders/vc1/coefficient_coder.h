// Codes the DC differentials and the run/level symbols of 8x8 blocks with
// the standard's VLC tables, escapes included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_writer.h"

namespace vc1 {

using bitstream::BitWriter;

struct RunLevel {
    uint8_t run = 0;    // zero coefficients skipped in scan order
    bool last = false;  // the block's final coefficient
    int16_t level = 0;  // non-zero
};

// Calls visit(symbol) for each non-zero level at scan positions
// start..count-1 of levels (levels[scan[i]]), the last one marked.
template <typename Visit>
inline void ForEachSymbol(const int32_t* levels, const uint8_t* scan, int start, int count, Visit visit) {
    // Whether a level is zero is a coin toss to the branch predictor: a
    // branch-free pass marks the non-zero ones, and the loop visits only those.
    uint64_t nonZero = 0;
    for (int i = start; i < count; ++i) nonZero |= uint64_t(levels[scan[i]] != 0) << i;
    int previous = start - 1;
    while (nonZero) {
        int i = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        RunLevel symbol;
        symbol.run = uint8_t(i - previous - 1);
        symbol.level = int16_t(levels[scan[i]]);
        symbol.last = nonZero == 0;
        visit(symbol);
        previous = i;
    }
}

// AC coding sets, by the standard's numbering: the intra member of a family
// is even, its inter member the next odd number.
enum CodingSet { kHighMotionIntra = 0, kLowMotionIntra = 2, kMidRateIntra = 4, kHighRateIntra = 6 };

// The intra member of the family a picture's table index (0..2) selects.
int IntraCodingSet(int tableIndex, int pqIndex);

// Fixed-length escapes of one picture: their field sizes go out with the
// first one and hold for the rest of the picture.
class EscapeFields {
public:
    // macroblockQuantizers: the picture sends a quantizer per macroblock,
    // which takes the fine quantizers' size fields whatever its own.
    explicit EscapeFields(int pquant, bool macroblockQuantizers = false)
        : smallQuant(pquant < 8 || macroblockQuantizers) {}
    // The largest level the fixed-length escape carries at this quantizer.
    static int MaxLevel(int pquant) { return pquant < 8 ? 2047 : 255; }
    void Write(BitWriter& out, const RunLevel& symbol);
    int Bits(const RunLevel& symbol) const;

private:
    bool smallQuant;
    bool sent = false;
};

class CoefficientCoder {
public:
    // The symbol's bits in a set, with the cheapest escape if it needs one.
    static int SymbolBits(int set, const RunLevel& symbol, const EscapeFields& escapes);
    static void WriteSymbol(BitWriter& out, int set, const RunLevel& symbol, EscapeFields& escapes);
    // Adds to bits[t] what SymbolBits gives for each of the symbols in sets[t].
    static void SymbolBitsInSets(const int sets[3], const RunLevel* symbols, size_t count, const EscapeFields& escapes,
                                 int bits[3]);

    // DC differential of an intra block at quantizer pquant; table 0 or 1.
    static int DcBits(int table, bool chroma, int diff, int pquant);
    static void WriteDc(BitWriter& out, int table, bool chroma, int diff, int pquant);
    // The largest |DC differential| the DC escape carries.
    static int MaxDcDiff(int pquant) { return pquant == 1 ? 1023 : pquant == 2 ? 511 : 255; }
};

// SymbolBits of one set, looked up in place: the RD search weighs every
// level several times, and all but the rare escaped symbols are in the table.
class SetSymbolBits {
public:
    explicit SetSymbolBits(int set);
    int operator()(const RunLevel& s, const EscapeFields& escapes) const {
        int level = s.level < 0 ? -int(s.level) : int(s.level);
        if (level < kLevels) {
            int entry = bits[(s.last ? kRuns * kLevels : 0) + int(s.run) * kLevels + level];
            if (!(entry & 0x80)) return entry;
        }
        return CoefficientCoder::SymbolBits(set, s, escapes);
    }

private:
    static const int kRuns = 64;
    static const int kLevels = 64;
    int set;
    const uint8_t* bits;  // [last][run][level], as SymbolBits's own table
};

}  // namespace vc1
