/*
 * Prices and writes the run/level symbols and DC differentials of blocks, with one plan behind
 * both, so that the bits counted match the bits sent. PlanSymbol picks an AC symbol's form through
 * a reverse index of the code tables; its answers for levels below 64 are tabulated on first use,
 * and larger levels are planned on the spot. The caller's EscapeFields carries state from symbol
 * to symbol: writing a fixed-length escape makes the later ones shorter. DC values go through
 * PlanDc and need no such state.
 */
#include "coefficient_coder.h"

#include <cstdlib>
#include <vector>

#include "vc1_tables.h"

namespace vc1 {

namespace {

const int kMaxRun = 64;
const int kMaxTableLevel = 64;

// (set, last, run, level) -> symbol index, -1 where the table has none.
class SymbolIndex {
public:
    SymbolIndex() : index(size_t(8) * 2 * kMaxRun * kMaxTableLevel, int16_t(-1)) {
        for (int set = 0; set < 8; ++set) {
            // The last entry of a set is its escape code, not a run/level pair, so the loop stops
            // one short.
            for (int i = 0; i < kAcTableSize[set] - 1; ++i) {
                int last = i >= kAcFirstLast[set] ? 1 : 0;
                index[Slot(set, last, kAcRun[set][i], kAcLevel[set][i])] = int16_t(i);
            }
        }
    }
    // PlanSymbol also asks for reduced pairs, whose run or level may have dropped below its range:
    // those give -1 here rather than an index outside the table.
    int Find(int set, bool last, int run, int level) const {
        if (run < 0 || run >= kMaxRun || level <= 0 || level >= kMaxTableLevel) return -1;
        return index[Slot(set, last ? 1 : 0, run, level)];
    }

private:
    static size_t Slot(int set, int last, int run, int level) {
        return ((size_t(set) * 2 + size_t(last)) * kMaxRun + size_t(run)) * kMaxTableLevel + size_t(level);
    }
    std::vector<int16_t> index;
};

const SymbolIndex& Index() {
    static const SymbolIndex index;
    return index;
}

int LevelOffset(int set, bool last, int run) {
    if (last) return run < 44 ? kEscapeLastLevelOffset[set][run] : 0;
    return run < 31 ? kEscapeLevelOffset[set][run] : 0;
}

// PlanSymbol takes one more than this off the run, so 0 is a usable offset and -1 means none; for
// LevelOffset 0 means none.
int RunOffset(int set, bool last, int level) {
    if (last) return level < 10 ? kEscapeLastRunOffset[set][level] : -1;
    return level < 57 ? kEscapeRunOffset[set][level] : -1;
}

// How a symbol is sent: directly, through escape mode 1 or 2 (with the
// symbol of the reduced pair), or with fixed-length fields (mode 3).
struct Plan {
    int mode = 3;  // 0 direct
    int index = -1;
};

// Tries the direct code, a reduced level, then a reduced run, and takes the first that the set
// has; otherwise mode 3 remains. With a run offset of 2, run 5 is looked up as 5 - 2 - 1 = 2.
Plan PlanSymbol(int set, const RunLevel& s) {
    const SymbolIndex& table = Index();
    int level = std::abs(int(s.level));
    Plan plan;
    int i = table.Find(set, s.last, s.run, level);
    if (i >= 0) return Plan{0, i};
    int dl = LevelOffset(set, s.last, s.run);
    if (dl > 0) {
        i = table.Find(set, s.last, s.run, level - dl);
        if (i >= 0) return Plan{1, i};
    }
    int dr = RunOffset(set, s.last, level);
    if (dr >= 0) {
        i = table.Find(set, s.last, s.run - dr - 1, level);
        if (i >= 0) return Plan{2, i};
    }
    return plan;
}

// Bits of every symbol with a level below kMaxTableLevel when no escape
// sizes are pending: the table choice counts every symbol of a picture in
// three sets.
class SymbolBitsTable {
public:
    SymbolBitsTable() : bits(size_t(8) * 2 * kMaxRun * kMaxTableLevel), plans(bits.size()) {
        for (int set = 0; set < 8; ++set)
            for (int last = 0; last < 2; ++last)
                for (int run = 0; run < kMaxRun; ++run)
                    for (int level = 1; level < kMaxTableLevel; ++level) {
                        RunLevel s;
                        s.run = uint8_t(run);
                        s.last = last != 0;
                        s.level = int16_t(level);
                        Plan plan = PlanSymbol(set, s);
                        bool fixedLength = plan.mode == 3;
                        // Bit 7 is the flag, so the lengths of the other forms have to stay below
                        // 128.
                        bits[Slot(set, last, run, level)] = uint8_t(Counted(set, s, 8) | (fixedLength ? 0x80 : 0));
                        // Mode 2 with index 17 packs to 0x211. Mode 3 has index -1, cut to 0xff
                        // here and restored by PlanOf.
                        plans[Slot(set, last, run, level)] = uint16_t(plan.mode << 8 | (plan.index & 0xff));
                    }
    }
    // The bits, counting 8-bit fixed-length levels; 0x80 marks a
    // fixed-length escape, whose fields the caller counts.
    int Find(int set, bool last, int run, int level) const { return bits[Slot(set, last ? 1 : 0, run, level)]; }
    // How the symbol is sent, as PlanSymbol finds it with up to three look-ups.
    Plan PlanOf(int set, bool last, int run, int level) const {
        uint16_t packed = plans[Slot(set, last ? 1 : 0, run, level)];
        return Plan{packed >> 8, (packed >> 8) == 3 ? -1 : int(packed & 0xff)};
    }
    static int Counted(int set, const RunLevel& s, int levelBits);
    const uint8_t* OfSet(int set) const { return &bits[Slot(set, 0, 0, 0)]; }

private:
    static size_t Slot(int set, int last, int run, int level) {
        return ((size_t(set) * 2 + size_t(last)) * kMaxRun + size_t(run)) * kMaxTableLevel + size_t(level);
    }
    // The constructor sizes plans from bits, so bits has to be declared first.
    std::vector<uint8_t> bits;
    std::vector<uint16_t> plans;  // mode << 8 | index
};

const SymbolBitsTable& BitsTable() {
    static const SymbolBitsTable table;
    return table;
}

const int kFixedLengthEscapeBase = 2 + 1 + 6 + 1;  // escape mode, last, run, sign

// Serves levels past the table, which may still fit mode 1 once their offset is taken off.
int Counted(int set, const RunLevel& s, const EscapeFields& escapes) {
    Plan plan = PlanSymbol(set, s);
    if (plan.mode != 3) return SymbolBitsTable::Counted(set, s, 0);
    return kAcLength[set][kAcTableSize[set] - 1] + 2 + escapes.Bits(s);
}

int SymbolBitsTable::Counted(int set, const RunLevel& s, int levelBits) {
    Plan plan = PlanSymbol(set, s);
    int escape = kAcLength[set][kAcTableSize[set] - 1];
    switch (plan.mode) {
        case 0: return kAcLength[set][plan.index] + 1;
        case 1: return escape + 1 + kAcLength[set][plan.index] + 1;
        case 2: return escape + 2 + kAcLength[set][plan.index] + 1;
        default: return escape + kFixedLengthEscapeBase + levelBits;
    }
}

}  // namespace

int IntraCodingSet(int tableIndex, int pqIndex) {
    if (tableIndex == 1) return kHighMotionIntra;
    if (tableIndex == 2) return kMidRateIntra;
    return pqIndex <= 8 ? kHighRateIntra : kLowMotionIntra;
}

// Follows the escape code and mode bits that WriteSymbol has put out. The level is not checked
// here: it has to fit the 8 or 11 bits of its field.
void EscapeFields::Write(BitWriter& out, const RunLevel& s) {
    out.PutBit(s.last);
    if (!sent) {
        if (smallQuant) {
            out.Put(0, 3);  // 8 + the next two bits
            out.Put(3, 2);  // 11-bit levels
        } else {
            out.PutUnary(6, 6);  // 8-bit levels
        }
        out.Put(3, 2);  // 6-bit runs
        sent = true;
    }
    out.Put(s.run, 6);
    out.PutBit(s.level < 0);
    out.Put(uint32_t(std::abs(int(s.level))), smallQuant ? 11 : 8);
}

// Has to agree with Write field by field: 19 bits with 11-bit levels and 16 with 8-bit ones, plus
// 7 or 8 for the sizes until they are sent. Pricing leaves `sent` as it is.
int EscapeFields::Bits(const RunLevel& /*s*/) const {
    int sizeFields = smallQuant ? 3 + 2 + 2 : 6 + 2;
    return 1 + 6 + 1 + (smallQuant ? 11 : 8) + (sent ? 0 : sizeFields);
}

int CoefficientCoder::SymbolBits(int set, const RunLevel& s, const EscapeFields& escapes) {
    int level = std::abs(int(s.level));
    if (level >= kMaxTableLevel) return Counted(set, s, escapes);
    int entry = BitsTable().Find(set, s.last, s.run, level);
    if (!(entry & 0x80)) return entry;
    return kAcLength[set][kAcTableSize[set] - 1] + 2 + escapes.Bits(s);
}

SetSymbolBits::SetSymbolBits(int codingSet) : set(codingSet), bits(BitsTable().OfSet(codingSet)) {
    static_assert(kRuns == kMaxRun && kLevels == kMaxTableLevel, "the look-up's layout is the table's");
}

void CoefficientCoder::SymbolBitsInSets(const int sets[3], const RunLevel* symbols, size_t count,
                                        const EscapeFields& escapes, int bits[3]) {
    // One pass over the symbols for the three sets a picture chooses from,
    // with the table looked up in place: this runs for every coded block.
    const SymbolBitsTable& table = BitsTable();
    for (size_t i = 0; i < count; ++i) {
        const RunLevel& s = symbols[i];
        int level = std::abs(int(s.level));
        for (int t = 0; t < 3; ++t) {
            // A level past the table would index another run's entries, so it gets the flag by
            // hand and goes to SymbolBits.
            int entry = level < kMaxTableLevel ? table.Find(sets[t], s.last, s.run, level) : 0x80;
            bits[t] += (entry & 0x80) ? SymbolBits(sets[t], s, escapes) : entry;
        }
    }
}

void CoefficientCoder::WriteSymbol(BitWriter& out, int set, const RunLevel& s, EscapeFields& escapes) {
    int level = std::abs(int(s.level));
    Plan plan = level < kMaxTableLevel ? BitsTable().PlanOf(set, s.last, s.run, level) : PlanSymbol(set, s);
    // After the escape code, 1 announces mode 1, 01 mode 2 and 00 mode 3. The first two go on to
    // the reduced pair's code and the sign; mode 3 has no table index and must return before that.
    if (plan.mode != 0) {
        int escape = kAcTableSize[set] - 1;
        out.Put(kAcCode[set][escape], kAcLength[set][escape]);
        if (plan.mode == 1) out.Put(1, 1);
        if (plan.mode == 2) out.Put(1, 2);
        if (plan.mode == 3) {
            out.Put(0, 2);
            escapes.Write(out, s);
            return;
        }
    }
    out.Put(kAcCode[set][plan.index], kAcLength[set][plan.index]);
    out.PutBit(s.level < 0);
}

namespace {

// The DC symbol and its extra bits: quantizers 1 and 2 send the magnitude
// with two or one extra low bits.
struct DcPlan {
    int symbol = 0;
    int extraBits = 0;
    uint32_t extra = 0;
};

// Symbol 0 is kept for a zero differential, hence the rounding up: at quantizer 1, magnitude 5
// gives t = 8, symbol 2 and extra bits 0, and magnitude 6 gives t = 9, symbol 2 and extra bits 1.
// From symbol 119 on, the whole magnitude follows in 8 + m bits, which at quantizer 1 starts at
// 473 and holds up to 1023.
DcPlan PlanDc(int magnitude, int pquant) {
    int m = pquant == 1 ? 2 : pquant == 2 ? 1 : 0;
    DcPlan plan;
    if (magnitude == 0) return plan;
    int t = magnitude + (1 << m) - 1;
    int symbol = t >> m;
    if (symbol >= 119) return DcPlan{119, 8 + m, uint32_t(magnitude)};
    return DcPlan{symbol, m, uint32_t(t & ((1 << m) - 1))};
}

}  // namespace

int CoefficientCoder::DcBits(int table, bool chroma, int diff, int pquant) {
    DcPlan plan = PlanDc(std::abs(diff), pquant);
    return kDcLength[table][chroma ? 1 : 0][plan.symbol] + plan.extraBits + (diff != 0 ? 1 : 0);
}

void CoefficientCoder::WriteDc(BitWriter& out, int table, bool chroma, int diff, int pquant) {
    DcPlan plan = PlanDc(std::abs(diff), pquant);
    int c = chroma ? 1 : 0;
    out.Put(kDcCode[table][c][plan.symbol], kDcLength[table][c][plan.symbol]);
    // Above quantizer 2 an unescaped symbol has no extra bits, so Put has to accept a length of 0.
    // A zero differential ends without a sign, as DcBits counts it.
    out.Put(plan.extra, plan.extraBits);
    if (diff != 0) out.PutBit(diff < 0);
}

}  // namespace vc1
