#include "block_transform_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dead_zone_quantizer.h"
#include "rd_quantizer.h"
#include "vc1_tables.h"
#include "vector_clones.h"

namespace vc1 {

namespace {

// Transform types as the macroblock and block syntax count them: the type
// and, for the halves, which of them have coefficients.
enum TransformType : uint8_t {
    kTt8x8 = 0,
    kTt8x4Bottom = 1,
    kTt8x4Top = 2,
    kTt8x4 = 3,
    kTt4x8Right = 4,
    kTt4x8Left = 5,
    kTt4x8 = 6,
    kTt4x4 = 7,
};

// TTMB: [table][type + 8 when it holds for every coded block of the macroblock].
const uint16_t kTtmbCode[3][16] = {{0x0003, 0x002E, 0x005F, 0x0000, 0x0016, 0x0015, 0x0001, 0x0004, 0x0014, 0x02F1,
                                    0x0179, 0x017B, 0x0BC0, 0x0BC1, 0x05E1, 0x017A},
                                   {0x0006, 0x0006, 0x0003, 0x0007, 0x000F, 0x000E, 0x0000, 0x0002, 0x0002, 0x0014,
                                    0x0011, 0x000B, 0x0009, 0x0021, 0x0015, 0x0020},
                                   {0x0006, 0x0000, 0x000E, 0x0005, 0x0002, 0x0003, 0x0003, 0x000F, 0x0002, 0x0081,
                                    0x0021, 0x0009, 0x0101, 0x0041, 0x0011, 0x0100}};
const uint8_t kTtmbLength[3][16] = {{2, 6, 7, 2, 5, 5, 2, 3, 5, 10, 9, 9, 12, 12, 11, 9},
                                    {3, 4, 4, 4, 4, 4, 3, 3, 2, 7, 7, 6, 6, 8, 7, 8},
                                    {3, 3, 4, 5, 3, 3, 4, 4, 2, 10, 8, 6, 11, 9, 7, 11}};

// TTBLK: [table][code index], and the type each code index stands for.
const uint8_t kTtblkCode[3][8] = {{0, 1, 3, 5, 16, 17, 18, 19}, {3, 0, 1, 2, 3, 5, 8, 9}, {1, 0, 1, 4, 6, 7, 10, 11}};
const uint8_t kTtblkLength[3][8] = {{2, 2, 2, 3, 5, 5, 5, 5}, {2, 3, 3, 3, 3, 3, 4, 4}, {2, 3, 3, 3, 3, 3, 4, 4}};
const uint8_t kTtblkType[3][8] = {{kTt8x4, kTt4x8, kTt8x8, kTt4x4, kTt8x4Top, kTt8x4Bottom, kTt4x8Right, kTt4x8Left},
                                  {kTt8x8, kTt4x8Right, kTt4x8Left, kTt4x4, kTt8x4, kTt4x8, kTt8x4Bottom, kTt8x4Top},
                                  {kTt8x8, kTt4x8, kTt4x4, kTt8x4Bottom, kTt4x8Right, kTt4x8Left, kTt8x4, kTt8x4Top}};

// SUBBLKPAT: [table][mask of coded quarters - 1].
const uint8_t kSubblockPatternCode[3][15] = {{14, 12, 7, 11, 9, 26, 2, 10, 27, 8, 0, 6, 1, 15, 1},
                                             {14, 0, 8, 15, 10, 4, 23, 13, 5, 9, 25, 3, 24, 22, 1},
                                             {5, 6, 2, 2, 8, 0, 28, 3, 1, 3, 29, 1, 19, 18, 15}};
const uint8_t kSubblockPatternLength[3][15] = {{5, 5, 5, 5, 5, 6, 4, 5, 6, 5, 4, 5, 4, 5, 1},
                                               {4, 3, 4, 4, 4, 5, 5, 4, 5, 4, 5, 4, 5, 5, 2},
                                               {3, 3, 4, 3, 4, 5, 5, 3, 5, 4, 5, 4, 5, 5, 4}};

// Scans of the sub-blocks, as offsets in the 8x8 layout from the sub-block's
// top-left sample: 8x4 (8 wide), 4x8 (4 wide), 4x4.
const uint8_t kScan8x4[32] = {0,  1,  2,  8,  3,  9, 10, 16, 4,  11, 17, 24, 18, 12, 5,  19,
                              25, 13, 20, 26, 27, 6, 21, 28, 14, 22, 29, 7,  30, 15, 23, 31};
const uint8_t kScan4x8[32] = {0,  8,  1,  16, 9,  24, 17, 2,  32, 10, 25, 40, 18, 48, 33, 26,
                              56, 41, 34, 3,  49, 57, 11, 42, 19, 50, 27, 58, 35, 43, 51, 59};
const uint8_t kScan4x4[16] = {0, 8, 16, 1, 9, 24, 17, 2, 10, 18, 25, 3, 11, 26, 19, 27};

// How much a bit is worth in squared sample error, per squared quantizer,
// to levels of a dead zone.
const float kDeadZoneLambdaPerQuantizer = 0.65f;
// Below this spread of its quarters' sums (4 x quarter - whole, per
// quantizer step), a block of one 8x8 level is left 8x8 untried.
const int kQuarterSpreadPerQuantizer = 16;

int TableIndex(int pquant) { return (pquant > 4 ? 1 : 0) + (pquant > 12 ? 1 : 0); }

int TypeOf(BlockTransformCoding coding) {
    switch (coding.transform) {
        case BlockTransform::k8x4: return coding.coded == 3 ? kTt8x4 : coding.coded == 2 ? kTt8x4Top : kTt8x4Bottom;
        case BlockTransform::k4x8: return coding.coded == 3 ? kTt4x8 : coding.coded == 2 ? kTt4x8Left : kTt4x8Right;
        case BlockTransform::k4x4: return kTt4x4;
        default: return kTt8x8;
    }
}

int TtblkIndex(int table, int type) {
    return int(std::find(kTtblkType[table], kTtblkType[table] + 8, uint8_t(type)) - kTtblkType[table]);
}

// A code and its length, appended to another.
struct Code {
    uint32_t bits = 0;
    int length = 0;
    void Append(uint32_t value, int count) {
        bits = (bits << count) | value;
        length += count;
    }
};

// What a 4x4 block sends for its coded quarters.
void AppendPattern(Code& code, int table, BlockTransformCoding coding) {
    if (coding.transform == BlockTransform::k4x4)
        code.Append(kSubblockPatternCode[table][coding.coded - 1], kSubblockPatternLength[table][coding.coded - 1]);
}

VC1_INLINE_INTO_CLONES float Error(BlockTransform transform, const float coefficients[64],
                                   const int32_t dequantized[64]) {
    // Eight running sums, one per column: a single one would chain every
    // addition on the one before.
    const float* weights = SampleErrorWeights(transform);
    float columns[8] = {};
    for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 8; ++x) {
            float d = coefficients[row * 8 + x] - float(dequantized[row * 8 + x]);
            columns[x] += d * d * weights[row * 8 + x];
        }
    float sum = 0.0f;
    for (float column : columns) sum += column;
    return sum;
}

// The bits of the symbols of `count` scan positions from `scan` (offsets
// from `levels`), in the coding set the choice prices with.
int ScanBits(const int32_t* levels, const uint8_t* scan, int count, int set, const EscapeFields& escapes) {
    int bits = 0;
    SetSymbolBits symbolBits(set);
    ForEachSymbol(levels, scan, 0, count, [&](const RunLevel& s) { bits += symbolBits(s, escapes); });
    return bits;
}

}  // namespace

int EightByEightMacroblockBits(int pquant) {
    int table = TableIndex(pquant);
    // At the finest quantizers the macroblock-wide code is long: the
    // block-level one and a TTBLK for a second coded block, typically.
    return std::min<int>(kTtmbLength[table][8 + kTt8x8],
                         kTtmbLength[table][kTt8x8] + kTtblkLength[table][TtblkIndex(table, kTt8x8)]);
}

const uint8_t* SubblockScan(BlockTransform transform) {
    return transform == BlockTransform::k8x4 ? kScan8x4 : transform == BlockTransform::k4x8 ? kScan4x8 : kScan4x4;
}

void AppendSubblockSymbols(const int32_t levels[64], BlockTransformCoding coding, std::vector<RunLevel>& out) {
    int count = SubblockCount(coding.transform);
    int size = SubblockWidth(coding.transform) * SubblockHeight(coding.transform);
    for (int s = 0; s < count; ++s) {
        if (!((coding.coded >> (count - 1 - s)) & 1)) continue;
        ForEachSymbol(levels + SubblockOffset(coding.transform, s), SubblockScan(coding.transform), 0, size,
                      [&](const RunLevel& symbol) { out.push_back(symbol); });
    }
}

uint8_t CodedQuarters(BlockTransformCoding coding) {
    switch (coding.transform) {
        case BlockTransform::k8x4: return uint8_t(((coding.coded & 2) ? 12 : 0) | ((coding.coded & 1) ? 3 : 0));
        case BlockTransform::k4x8: return uint8_t(((coding.coded & 2) ? 10 : 0) | ((coding.coded & 1) ? 5 : 0));
        case BlockTransform::k4x4: return coding.coded;
        default: return 15;
    }
}

VC1_VECTOR_CLONES bool ChooseSmallerTransform(const int16_t residual[64], const float coefficients8x8[64],
                                              const int32_t levels8x8[64], const int32_t dequantized8x8[64],
                                              const InterQuantizer& quantizer, SmallerTransform* out) {
    // A block of one level costs a symbol or two: halves or quarters pay
    // only where their means differ, which a level of 8x8 rarely follows.
    int nonZero = 0;
    for (int k = 0; k < 64; ++k) nonZero += levels8x8[k] != 0 ? 1 : 0;
    int q = quantizer.pquant;
    if (nonZero <= 1) {
        int quarters[4] = {};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) quarters[(y >> 2) * 2 + (x >> 2)] += residual[y * 8 + x];
        int total = quarters[0] + quarters[1] + quarters[2] + quarters[3];
        int spread = 0;
        for (int quarter : quarters) spread = std::max(spread, std::abs(4 * quarter - total));
        if (spread < kQuarterSpreadPerQuantizer * q) return false;
    }
    int table = TableIndex(q);
    float lambda = quantizer.rateDistortion ? RdLambda(q) : kDeadZoneLambdaPerQuantizer * float(q * q);
    int set = IntraCodingSet(0, q) + 1;
    EscapeFields escapes(q);
    auto signalBits = [&](BlockTransformCoding coding) {
        int bits = kTtblkLength[table][TtblkIndex(table, TypeOf(coding))];
        if (coding.transform == BlockTransform::k4x4) bits += kSubblockPatternLength[table][coding.coded - 1];
        return bits;
    };
    float best = Error(BlockTransform::k8x8, coefficients8x8, dequantized8x8) +
                 lambda * float(ScanBits(levels8x8, kScan[0], 64, set, escapes) + signalBits(BlockTransformCoding{}));
    float coefficients[3][64];
    ForwardSmallerTransforms(residual, coefficients[0], coefficients[1], coefficients[2]);
    const BlockTransform transforms[3] = {BlockTransform::k8x4, BlockTransform::k4x8, BlockTransform::k4x4};
    bool chosen = false;
    RdQuantizer rdQuantizer(q, quantizer.uniform, set);
    for (int t = 0; t < 3; ++t) {
        BlockTransform transform = transforms[t];
        SmallerTransform candidate;
        int count = SubblockCount(transform);
        const uint8_t* scan = SubblockScan(transform);
        uint8_t coded = 0;
        float cost = 0;
        if (quantizer.rateDistortion) {
            // Every sub-block's cost is positive: once those so far reach the
            // best, the rest cannot bring the candidate below it.
            RdQuantizer::Outcome outcomes[4];
            if (!rdQuantizer.QuantizeSubblocks(transform, coefficients[t], scan, best, candidate.levels,
                                               candidate.dequantized, outcomes))
                continue;
            for (int s = 0; s < count; ++s) {
                coded = uint8_t(coded << 1 | (outcomes[s].any ? 1 : 0));
                cost += outcomes[s].codedCost;
            }
        } else {
            DeadZoneQuantize(coefficients[t], 0, q, quantizer.uniform, quantizer.rounding, candidate.levels,
                             candidate.dequantized);
            int size = SubblockWidth(transform) * SubblockHeight(transform);
            int bits = 0;
            for (int s = 0; s < count; ++s) {
                int subblockBits = ScanBits(candidate.levels + SubblockOffset(transform, s), scan, size, set, escapes);
                coded = uint8_t(coded << 1 | (subblockBits > 0 ? 1 : 0));
                bits += subblockBits;
            }
            cost = Error(transform, coefficients[t], candidate.dequantized) + lambda * float(bits);
        }
        if (coded == 0) continue;
        candidate.coding = BlockTransformCoding{transform, coded};
        cost += lambda * float(signalBits(candidate.coding));
        if (cost < best) {
            candidate.savedBits = (best - cost) / lambda + (chosen ? out->savedBits : 0.0f);
            best = cost;
            *out = candidate;
            chosen = true;
        }
    }
    return chosen;
}

MacroblockTransformSyntax::MacroblockTransformSyntax(const BlockTransformCoding codings[6], uint8_t cbp, int pquant) {
    int table = TableIndex(pquant);
    int first = -1;
    bool oneTransform = true;
    for (int b = 0; b < 6; ++b) {
        if (!((cbp >> (5 - b)) & 1)) continue;
        if (first < 0)
            first = b;
        else
            oneTransform = oneTransform && codings[b].transform == codings[first].transform;
    }
    if (first < 0) return;
    // Per block: the first coded block's type in TTMB, every other one its own TTBLK.
    Code perBlock[6];
    int perBlockBits = kTtmbLength[table][TypeOf(codings[first])];
    for (int b = first; b < 6; ++b) {
        if (!((cbp >> (5 - b)) & 1)) continue;
        if (b != first) {
            int index = TtblkIndex(table, TypeOf(codings[b]));
            perBlock[b].Append(kTtblkCode[table][index], kTtblkLength[table][index]);
        }
        AppendPattern(perBlock[b], table, codings[b]);
        perBlockBits += perBlock[b].length;
    }
    // One transform for the macroblock: the halves of later blocks go out
    // as 0 (both), 10 (the second only), 11 (the first only).
    Code shared[6];
    int sharedBits = kTtmbLength[table][8 + TypeOf(codings[first])];
    if (oneTransform) {
        for (int b = first; b < 6; ++b) {
            if (!((cbp >> (5 - b)) & 1)) continue;
            BlockTransform transform = codings[b].transform;
            if (b != first && (transform == BlockTransform::k8x4 || transform == BlockTransform::k4x8)) {
                if (codings[b].coded == 3)
                    shared[b].Append(0, 1);
                else
                    shared[b].Append(codings[b].coded == 1 ? 2 : 3, 2);
            }
            AppendPattern(shared[b], table, codings[b]);
            sharedBits += shared[b].length;
        }
    }
    bool useShared = oneTransform && sharedBits < perBlockBits;
    int symbol = (useShared ? 8 : 0) + TypeOf(codings[first]);
    macroblockCode = kTtmbCode[table][symbol];
    macroblockLength = kTtmbLength[table][symbol];
    for (int b = 0; b < 6; ++b) {
        const Code& code = useShared ? shared[b] : perBlock[b];
        blockCode[b] = code.bits;
        blockLength[b] = code.length;
    }
}

}  // namespace vc1
