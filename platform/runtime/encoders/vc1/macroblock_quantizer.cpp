#include "macroblock_quantizer.h"

#include <algorithm>
#include <cstdlib>

#include "vc1_tables.h"

namespace vc1 {

namespace {

// Below this mean step between neighbouring samples a macroblock is flat:
// camera noise over a sky or a wall stays under it, texture does not.
const double kFlatActivity = 3.0;
// A picture whose flat macroblocks are fewer than this share gains too
// little for the header's bits; more than the other one, and the picture's
// own quantizer is the better place for the finer step.
const double kLeastFlatShare = 0.02;
const double kMostFlatShare = 0.90;
// Quantizers up to this one show no banding worth a finer step.
const int kFinestCoarseQuantizer = 4;

}  // namespace

MacroblockQuantizer::MacroblockQuantizer(int macroblocksWide, int macroblocksHigh)
    : mbw(macroblocksWide), mbh(macroblocksHigh), fine(size_t(macroblocksWide) * size_t(macroblocksHigh), 0) {}

int MacroblockQuantizer::FineQuantizerAt(int pquant) {
    if (pquant <= kFinestCoarseQuantizer) return 0;
    // Two thirds of the step: about 3.5 dB finer on the flat macroblocks.
    return std::max(1, (2 * pquant + 1) / 3);
}

int MacroblockQuantizer::RescaleDc(int dc, int from, int to) {
    if (from == to) return dc;
    // The reciprocal of the target's DC step in 18 fractional bits, rounded
    // to nearest, and the product rounded down.
    int step = kDcStep[to];
    int64_t reciprocal = ((int64_t(1) << 18) + step / 2) / step;
    return int((int64_t(dc) * kDcStep[from] * reciprocal + (1 << 17)) >> 18);
}

double MacroblockQuantizer::Activity(const PaddedPlane& luma, int mbX, int mbY) {
    int sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* row = luma.Row(16 * mbY + y) + 16 * mbX;
        for (int x = 0; x < 15; ++x) sum += std::abs(int(row[x + 1]) - int(row[x]));
        if (y < 15) {
            const uint8_t* below = luma.Row(16 * mbY + y + 1) + 16 * mbX;
            for (int x = 0; x < 16; ++x) sum += std::abs(int(below[x]) - int(row[x]));
        }
    }
    return double(sum) / double(2 * 15 * 16);
}

void MacroblockQuantizer::Clear() { fineQuantizer = 0; }

void MacroblockQuantizer::Measure(const PaddedPlane& luma) {
    flatCount = 0;
    for (int mbY = 0; mbY < mbh; ++mbY) {
        for (int mbX = 0; mbX < mbw; ++mbX) {
            bool isFlat = Activity(luma, mbX, mbY) < kFlatActivity;
            fine[size_t(mbY) * size_t(mbw) + size_t(mbX)] = isFlat ? 1 : 0;
            flatCount += isFlat ? 1 : 0;
        }
    }
}

void MacroblockQuantizer::Choose(int pquant) {
    Clear();
    int finer = FineQuantizerAt(pquant);
    double share = double(flatCount) / double(fine.size());
    if (finer > 0 && finer < pquant && share >= kLeastFlatShare && share <= kMostFlatShare) fineQuantizer = finer;
}

void MacroblockQuantizer::WriteHeader(BitWriter& out) const {
    out.PutBit(Active());
    if (!Active()) return;
    out.Put(3, 2);     // a quantizer for each macroblock
    out.PutBit(true);  // one bit each: the picture's or the other one
    // The other quantizer is finer than the picture's, which the
    // difference field cannot say: it goes whole.
    out.Put(7, 3);
    out.Put(uint32_t(fineQuantizer), 5);
}

}  // namespace vc1
