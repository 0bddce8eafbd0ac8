/*
 * Prices and writes motion vector differentials. Both paths turn the components into size classes,
 * the classes into a joint index and the index into a table symbol, so a price from MvBits matches
 * what WriteMvData sends.
 */
#include "motion_vector_code.h"

#include <cstdlib>

#include "vc1_tables.h"

namespace vc1 {

namespace {

const int kMvExtraBits[6] = {0, 2, 3, 4, 5, 8};
const int kMvOffset[6] = {0, 1, 3, 7, 15, 31};

}  // namespace

int MvClass(int magnitude) {
    if (magnitude == 0) return 0;
    if (magnitude <= 2) return 1;
    if (magnitude <= 6) return 2;
    if (magnitude <= 14) return 3;
    if (magnitude <= 30) return 4;
    if (magnitude <= 158) return 5;
    return 6;
}

int MvIndex(MotionVector d) {
    int cx = MvClass(std::abs(d.x));
    int cy = MvClass(std::abs(d.y));
    // Index 35 is where two class-5 components would land (6 * 5 + 5), so that pair takes the
    // escape too.
    if (cx > 5 || cy > 5 || (cx == 5 && cy == 5)) return kMvEscapeIndex;
    return 6 * cy + cx;
}

int MvBits(MotionVector d, int table, bool withCoefficients, const MotionRange& range) {
    int index = MvIndex(d);
    int symbol = MvSymbol(index, withCoefficients);
    if (symbol < 0) symbol = 36;  // zero differential: only with coefficients
    int bits = kMvDiffLength[table][symbol];
    if (index == kMvEscapeIndex) return bits + range.escapeBitsX + range.escapeBitsY;
    return bits + kMvExtraBits[index % 6] + kMvExtraBits[index / 6];
}

// A zero differential without coefficients must not come here: its symbol would be -1.
void WriteMvData(BitWriter& out, int table, MotionVector d, bool withCoefficients, bool intra,
                 const MotionRange& range) {
    int index = intra ? kMvIntraIndex : MvIndex(d);
    int symbol = MvSymbol(index, withCoefficients);
    out.Put(kMvDiffCode[table][symbol], kMvDiffLength[table][symbol]);
    if (index == kMvEscapeIndex) {
        out.Put(uint32_t(d.x) & ((1u << range.escapeBitsX) - 1), range.escapeBitsX);
        out.Put(uint32_t(d.y) & ((1u << range.escapeBitsY) - 1), range.escapeBitsY);
    } else if (!intra) {
        for (int component : {d.x, d.y}) {
            int c = MvClass(std::abs(component));
            if (c == 0) continue;
            // The sign is the lowest bit: -5 has class 2 and offset 3, giving (2 << 1) | 1 = 5 in
            // 3 bits.
            uint32_t field = uint32_t((std::abs(component) - kMvOffset[c]) << 1) | (component < 0 ? 1u : 0u);
            out.Put(field, kMvExtraBits[c]);
        }
    }
}

}  // namespace vc1
