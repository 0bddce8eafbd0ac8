/*
 * Codes one block of quantised integers in two parts: 4-tuples with Huffman vector codes up to a
 * split point, then runs of zeros paired with the level that ends them. Choose prices each split
 * at a multiple of 4 under both run-level tables and returns the cheapest plan; Write then sends
 * the same values by that plan. The pricing functions mirror the Put functions, so a change to one
 * branch needs the same change in its partner. Choose keeps its sums in member vectors reused
 * between calls, while Write reads only its arguments.
 */
#include "wmapro_coefficient_coder.h"

#include <cstdlib>

#include "wmapro_tables.h"

namespace wmapro {

namespace {

int Log2(uint32_t value) {
    int bits = 0;
    while (value >> (bits + 1)) ++bits;
    return bits;
}

void PutCode(const HuffTable& table, int symbol, BitWriter& out) {
    const HuffCode code = table[symbol];
    out.Put(code.code, code.length);
}

uint32_t Magnitude(int32_t value) { return uint32_t(value < 0 ? -int64_t(value) : int64_t(value)); }

}  // namespace

// Counts tuples, rounded up, with room for the full count itself: a length of 2048 gives 512
// tuples, Log2 is 9, and 10 bits hold 0 to 512.
int CoefficientCoder::VectorCountBits(int length) { return Log2(uint32_t((length + 3) / 4)) + 1; }

int CoefficientCoder::EscapeRunBits(int length) { return Log2(uint32_t(length - 1)) + 1; }

int CoefficientCoder::LargeValueBits(uint32_t value) {
    if (value < (1u << 8)) return 1 + 8;
    if (value < (1u << 16)) return 2 + 16;
    if (value < (1u << 24)) return 3 + 24;
    return 3 + 31;
}

void CoefficientCoder::PutLargeValue(uint32_t value, BitWriter& out) {
    if (value < (1u << 8)) {
        out.Put(0, 1);
        out.Put(value, 8);
    } else if (value < (1u << 16)) {
        out.Put(0x2, 2);
        out.Put(value, 16);
    } else if (value < (1u << 24)) {
        out.Put(0x6, 3);
        out.Put(value, 24);
    } else {
        out.Put(0x7, 3);
        // The payload has 31 bits; the frame coder clips magnitudes at 1e9, below 2^31, so the
        // mask drops nothing from its values.
        out.Put(value & 0x7FFFFFFFu, 31);
    }
}

int CoefficientCoder::Vec1Bits(uint32_t magnitude) {
    if (magnitude < uint32_t(kVec1Escape)) return kVec1Table[int(magnitude)].length;
    return kVec1Table[kVec1Escape].length + LargeValueBits(magnitude - kVec1Escape);
}

void CoefficientCoder::PutVec1(uint32_t magnitude, BitWriter& out) {
    if (magnitude < uint32_t(kVec1Escape)) {
        PutCode(kVec1Table, int(magnitude), out);
    } else {
        PutCode(kVec1Table, kVec1Escape, out);
        PutLargeValue(magnitude - kVec1Escape, out);
    }
}

// A magnitude sum up to 5 takes one 4-way symbol; otherwise an escape and one code per pair, and a
// pair above 15 escapes again to single magnitudes. For 9, -7, 0, 2 the sum is 18: the first pair
// (16) goes as two single values, the second (2) as one pair code, plus 3 sign bits.
int CoefficientCoder::TupleBits(const int32_t* v) {
    uint32_t m[4];
    int signs = 0;
    for (int j = 0; j < 4; ++j) {
        m[j] = Magnitude(v[j]);
        signs += m[j] != 0;
    }
    if (m[0] + m[1] + m[2] + m[3] <= 5)
        return signs + kVec4Table[Vec4Symbol(int(m[0]), int(m[1]), int(m[2]), int(m[3]))].length;
    int bits = signs + kVec4Table[kVec4Escape].length;
    for (int j = 0; j < 4; j += 2) {
        if (m[j] + m[j + 1] <= 15)
            bits += kVec2Table[Vec2Symbol(int(m[j]), int(m[j + 1]))].length;
        else
            bits += kVec2Table[kVec2Escape].length + Vec1Bits(m[j]) + Vec1Bits(m[j + 1]);
    }
    return bits;
}

void CoefficientCoder::PutTuple(const int32_t* v, BitWriter& out) {
    uint32_t m[4];
    for (int j = 0; j < 4; ++j) m[j] = Magnitude(v[j]);
    if (m[0] + m[1] + m[2] + m[3] <= 5) {
        PutCode(kVec4Table, Vec4Symbol(int(m[0]), int(m[1]), int(m[2]), int(m[3])), out);
    } else {
        PutCode(kVec4Table, kVec4Escape, out);
        for (int j = 0; j < 4; j += 2) {
            if (m[j] + m[j + 1] <= 15) {
                PutCode(kVec2Table, Vec2Symbol(int(m[j]), int(m[j + 1])), out);
            } else {
                PutCode(kVec2Table, kVec2Escape, out);
                PutVec1(m[j], out);
                PutVec1(m[j + 1], out);
            }
        }
    }
    // Signs follow the magnitudes, 1 for positive.
    for (int j = 0; j < 4; ++j)
        if (m[j]) out.PutBit(v[j] > 0);
}

int CoefficientCoder::RunLevelBits(int table, int run, int level, int length) {
    const int symbol = RunLevelSymbol(table, run, level);
    if (symbol != kRunLevelEscape) return kCoefTables[table][symbol].length + 1;
    // An escape sends level and run apart: a run of 0 costs one bit, 1 to 4 cost 2 + 2, and longer
    // ones a 3-bit prefix plus a field sized by the block.
    int bits = kCoefTables[table][kRunLevelEscape].length + LargeValueBits(uint32_t(level)) + 1;
    if (run == 0) return bits + 1;
    if (run <= 4) return bits + 2 + 2;
    return bits + 3 + EscapeRunBits(length);
}

void CoefficientCoder::PutRunLevel(int table, int run, int32_t value, int length, BitWriter& out) {
    const uint32_t level = Magnitude(value);
    const int symbol = level < 1000 ? RunLevelSymbol(table, run, int(level)) : kRunLevelEscape;
    if (symbol != kRunLevelEscape) {
        PutCode(kCoefTables[table], symbol, out);
    } else {
        PutCode(kCoefTables[table], kRunLevelEscape, out);
        PutLargeValue(level, out);
        if (run == 0) {
            out.Put(0, 1);
        } else if (run <= 4) {
            out.Put(0x2, 2);
            out.Put(uint32_t(run - 1), 2);
        } else {
            out.Put(0x6, 3);
            out.Put(uint32_t(run - 4), EscapeRunBits(length));
        }
    }
    out.PutBit(value > 0);
}

CoefficientCoder::Plan CoefficientCoder::Choose(const int32_t* values, int length) {
    const int tuples = length / 4;
    vectorPrefix.assign(size_t(tuples) + 1, 0);
    for (int t = 0; t < tuples; ++t) vectorPrefix[size_t(t + 1)] = vectorPrefix[size_t(t)] + TupleBits(values + 4 * t);
    nonZeros.clear();
    for (int k = 0; k < length; ++k)
        if (values[k]) {
            const uint32_t m = Magnitude(values[k]);
            nonZeros.push_back({k, m > 100000 ? 100000 : int(m)});
        }

    Plan best;
    best.bits = -1;
    const int count = int(nonZeros.size());
    for (int table = 0; table < 2; ++table) {
        // Once a non-zero is coded, the cost of those after it no longer depends on the split.
        // Summing from the back lets the splits share it, and only the first run is priced afresh.
        runLevelSuffix.assign(size_t(count), 0);
        for (int i = count - 2; i >= 0; --i)
            runLevelSuffix[size_t(i)] =
                runLevelSuffix[size_t(i + 1)] +
                RunLevelBits(table, nonZeros[size_t(i + 1)].position - nonZeros[size_t(i)].position - 1,
                             nonZeros[size_t(i + 1)].level, length);
        // A non-zero last coefficient lies in the run-level part for every split below length, so
        // one test settles the end code for all of them.
        const bool endsAtLast = count > 0 && nonZeros.back().position == length - 1;
        const int endCode = endsAtLast ? 0 : kCoefTables[table][kRunLevelEnd].length;
        // Walk the split points from the top; `next` is the first non-zero at
        // or after the split.
        int next = count;
        for (int t = tuples; t >= 0; --t) {
            const int split = 4 * t;
            while (next > 0 && nonZeros[size_t(next - 1)].position >= split) --next;
            int bits = 1 + vectorPrefix[size_t(t)];
            if (split < length) {
                bits += endCode;
                if (next < count)
                    bits += RunLevelBits(table, nonZeros[size_t(next)].position - split, nonZeros[size_t(next)].level,
                                         length) +
                            runLevelSuffix[size_t(next)];
            }
            // Strictly less, so ties keep the earlier candidate: table 0 and the larger split.
            if (best.bits < 0 || bits < best.bits) best = {split, table, bits};
        }
    }
    return best;
}

void CoefficientCoder::Write(const int32_t* values, int length, const Plan& plan, BitWriter& out) const {
    out.PutBit(plan.table != 0);
    for (int k = 0; k < plan.vectorCount; k += 4) PutTuple(values + k, out);
    if (plan.vectorCount >= length) return;
    // Treats the coefficient before the split as the last one coded: with a split of 4 and the
    // first non-zero at 7, the run is 7 - 3 - 1 = 3, as Choose priced it.
    int last = plan.vectorCount - 1;
    for (int k = plan.vectorCount; k < length; ++k) {
        if (!values[k]) continue;
        PutRunLevel(plan.table, k - last - 1, values[k], length, out);
        last = k;
    }
    // Trailing zeros need the end code, also when nothing but zeros follows the split.
    if (last != length - 1) PutCode(kCoefTables[plan.table], kRunLevelEnd, out);
}

}  // namespace wmapro
