/*
 * Turns a source picture into VC-1 bits and into the reconstruction that later pictures predict
 * from. LoadSource fills the source planes; Code chooses skip, inter or intra per macroblock in
 * raster order, leaving records, a picture-wide symbol list and samples in current; Serialize then
 * picks the cheapest tables for those records and writes the bits. Commit makes current the
 * reference. Macroblocks share grids of vectors, DC levels, AC edges and intra flags, from which
 * their neighbours are predicted, so each path that codes or restores a macroblock has to leave
 * those grids right.
 */
#include "picture_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "b_picture_coder.h"
#include "bitplane_coder.h"
#include "motion_vector_code.h"
#include "dead_zone_quantizer.h"
#include "rd_quantizer.h"
#include "transform.h"
#include "vc1_tables.h"
#include "vector_clones.h"
#include "whole_sample_descent.h"

namespace vc1 {

namespace {

// Forward quantizer rounding: intra levels round closer to nearest, inter
// ones toward zero, which saves more bits than it costs in error.
const float kIntraRounding = 0.40f;
const float kInterRounding = 0.22f;

// Four vectors are tried where the one vector's luma SAD is above this
// many times lambda, and kept where they save this many bits' worth.
const int kFourVectorSadPerLambda = 32;
const float kFourVectorMarginBits = 8.0f;

inline uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }


// What the search prices a vector at: MvBits in table 0 without
// coefficients, looked up by the two components' size classes instead of
// recomputed for each of the many candidates.
struct SearchMotionBits {
    // Magnitudes from 159 up share class 6, so clamping a larger one to entry 256 changes nothing.
    uint8_t classOf[257];  // MvClass of 0..256 (and beyond)
    // MvBits depends on a differential through its two classes alone, so one price per class pair
    // is exact, not an estimate. The range matters just for pairs that escape, whose raw fields
    // widen with it.
    int bits[4][7][7];     // [range][vertical class][horizontal class]
    // The samples for classes 0 to 6 are 0, 2, 4, 8, 16, 32 and 159, one inside the bounds of each
    // class. The one instance is built during static initialisation, so the length table read here
    // has to be constant data, not something another source file computes at start-up.
    SearchMotionBits() {
        for (int m = 0; m <= 256; ++m) classOf[m] = uint8_t(MvClass(m));
        for (int r = 0; r < 4; ++r)
            for (int cy = 0; cy < 7; ++cy)
                for (int cx = 0; cx < 7; ++cx) {
                    // A representative differential of each class pair.
                    auto sample = [](int c) { return c == 0 ? 0 : c == 6 ? 159 : 1 << c; };
                    bits[r][cy][cx] = MvBits(MotionVector{sample(cx), sample(cy)}, 0, false, MotionRange::Of(r));
                }
    }
    // Expects a differential already wrapped into range, as Differential leaves it. For d = (5, 0)
    // the horizontal class is 2 and the vertical 0, so this reads bits[range.index][0][2].
    int Of(MotionVector d, const MotionRange& range) const {
        return bits[range.index][classOf[std::min(std::abs(d.y), 256)]][classOf[std::min(std::abs(d.x), 256)]];
    }
};

const SearchMotionBits kSearchMotionBits;

// The half-sample, then the quarter-sample positions around mv that cost
// less than `best` (SAD plus the vector's price); sadAt gives -1 where a
// position may not be compared.
template <typename SadAt, typename CostOf>
VC1_INLINE_INTO_CLONES MotionVector RefineToQuarters(MotionVector mv, const MotionRange& range, int best, int* bestSad,
                                                     SadAt sadAt, CostOf costOf) {
    // The centre stays fixed during a round while mv moves, so each round looks at the eight
    // neighbours of the last winner. From (8, 4), a half-sample win at (10, 4) makes the second
    // round cover 9..11 by 3..5. In total mv shifts by at most 3 quarter samples either way.
    for (int stepSize : {2, 1}) {
        MotionVector center = mv;
        for (int dy = -stepSize; dy <= stepSize; dy += stepSize) {
            for (int dx = -stepSize; dx <= stepSize; dx += stepSize) {
                if (dx == 0 && dy == 0) continue;
                MotionVector c{center.x + dx, center.y + dy};
                if (!range.Holds(c)) continue;
                int s = sadAt(c);
                if (s < 0) continue;
                int cost = s + costOf(c);
                if (cost < best) {
                    best = cost;
                    mv = c;
                    *bestSad = s;
                }
            }
        }
    }
    return mv;
}

// Three-way code: 0 goes out as "0", 1 as "10" and 2 as "11".
void PutT012(BitWriter& out, int value) {
    if (value == 0)
        out.PutBit(false);
    else
        out.Put(value == 1 ? 2 : 3, 2);
}


}  // namespace

// Luma grids with four entries per macroblock are laid out as picture-wide rows of 2 * mbw blocks,
// not macroblock by macroblock. The previous picture is allocated only with B pictures, and Commit
// swaps it in under the same flag.
PictureCoder::PictureCoder(int macroblocksWide, int macroblocksHigh, SequenceFlags sequenceFlags)
    : mbw(macroblocksWide), mbh(macroblocksHigh), flags(sequenceFlags), macroblockQuantizers(mbw, mbh) {
    source.Allocate(mbw, mbh);
    reference.Allocate(mbw, mbh);
    current.Allocate(mbw, mbh);
    if (flags.bPictures) previous.Allocate(mbw, mbh);
    size_t count = size_t(mbw) * size_t(mbh);
    records.resize(count);
    vectors.assign(count, MotionVector{});
    previousVectors.assign(count, MotionVector{});
    blockVectors.assign(count * 4, MotionVector{});
    intraMb.assign(count, 0);
    filterInput.resize(count);
    dcLuma.assign(count * 4, 0);
    dcCb.assign(count, 0);
    dcCr.assign(count, 0);
    codedLuma.assign(count * 4, 0);
    acEdges[0].assign(count * 4 * 14, 0);
    acEdges[1].assign(count * 14, 0);
    acEdges[2].assign(count * 14, 0);
}

// Odd picture sizes round the chroma planes up: a width of 35 gives 18 chroma samples. Clearing
// the two flags makes the next use measure flatness and coarse motion on the new source, while a
// second Code of the same source reuses them.
void PictureCoder::LoadSource(const uint8_t* const planes[3], const int strides[3], int width, int height) {
    source.luma.Fill(planes[0], strides[0], width, height);
    source.cb.Fill(planes[1], strides[1], (width + 1) / 2, (height + 1) / 2);
    source.cr.Fill(planes[2], strides[2], (width + 1) / 2, (height + 1) / 2);
    flatnessMeasured = false;
    coarseFieldCurrent = false;
}

// Reuses the field of this source where it is at least as thorough as asked: a thorough one serves
// a quick request, not the reverse. The reference is handed over once, until Commit resets the
// flag. The estimate spans the widest range because the picture's own range is chosen from its
// result.
void PictureCoder::EstimateCoarseMotion(bool thorough) {
    if (coarseFieldCurrent && (coarseFieldThorough || !thorough)) return;
    if (!coarseReferenceSet) coarseMotion.SetReference(reference.luma);
    coarseReferenceSet = true;
    coarseMotion.Estimate(source.luma, previousVectors, MotionRange::Of(3), thorough);
    coarseFieldCurrent = true;
    coarseFieldThorough = thorough;
}

double PictureCoder::CompensatedCoarseChange() {
    if (!haveReference || !flags.extendedMotion) return CoarseChange();
    EstimateCoarseMotion(true);
    return coarseMotion.MeanDifference();
}

// Has to run after the settings are in place and before the first macroblock, since differentials
// wrap and escapes are sized by this range. Where the cap is narrower than the coarse field asks
// for, SearchMotion clamps its candidates to it.
void PictureCoder::ChooseMotionRange() {
    EstimateCoarseMotion(false);
    range = coarseMotion.SmallestRange();
    if (range.index > settings.widestMotionRange) range = MotionRange::Of(settings.widestMotionRange);
}

// Call it once for a picture, after the coding attempt that is to be kept: the reconstruction
// becomes the reference and its vectors become candidates for the next search.
void PictureCoder::Commit() {
    // With B pictures the reference before stays, for their forward prediction.
    if (flags.bPictures) std::swap(previous, reference);
    // A swap moves the planes' vectors and keeps their buffers, so the row origins stay valid.
    // Afterwards current holds an older picture's samples, which the next coding overwrites.
    std::swap(reference, current);
    reference.ExtendBorders();
    previousVectors = vectors;
    haveReference = true;
    haveCurrent = false;
    // With no estimate of this picture (an I picture), its reconstruction is
    // scaled down when the next one needs it.
    if (coarseFieldCurrent) coarseMotion.SourceBecomesReference();
    coarseReferenceSet = coarseFieldCurrent;
    coarseFieldCurrent = false;
    if (!settings.intra && !settings.repeat) smallerTransformsPay = smallerTransformsPayNext;
}

// Mean absolute luma difference per sample, from one sample in sixteen (every fourth row and
// column). It compares equal positions without motion, so a pan counts as change. With no
// reference, 1e9 stands for a complete change.
double PictureCoder::ChangeFromReference() const {
    if (!haveReference) return 1e9;
    int64_t sum = 0;
    int64_t count = 0;
    for (int y = 0; y < source.luma.Height(); y += 4) {
        const uint8_t* s = source.luma.Row(y);
        const uint8_t* r = reference.luma.Row(y);
        for (int x = 0; x < source.luma.Width(); x += 4) sum += std::abs(int(s[x]) - int(r[x]));
        count += (source.luma.Width() + 3) / 4;
    }
    return count ? double(sum) / double(count) : 0.0;
}

// Compares sums of 8x8 blocks rather than samples, so noise cancels out: a block where half the
// samples rose by 4 and half fell by 4 counts as 0. Dividing by 64 brings the result back to the
// scale of one sample.
double PictureCoder::CoarseChange() const {
    if (!haveReference) return 1e9;
    int64_t sum = 0;
    int64_t count = 0;
    for (int by = 0; by + 8 <= source.luma.Height(); by += 8) {
        for (int bx = 0; bx + 8 <= source.luma.Width(); bx += 8) {
            int s = 0, r = 0;
            for (int y = 0; y < 8; ++y) {
                const uint8_t* sr = source.luma.Row(by + y) + bx;
                const uint8_t* rr = reference.luma.Row(by + y) + bx;
                for (int x = 0; x < 8; ++x) {
                    s += sr[x];
                    r += rr[x];
                }
            }
            sum += std::abs(s - r);
            ++count;
        }
    }
    return count ? double(sum) / double(count) / 64.0 : 0.0;
}

// Mean absolute deviation of luma from its macroblock's mean, over a 4x4 grid of samples in each
// macroblock. Sixteen samples, half of them 100 and half 120, have mean 110 and add 160 to the
// sum, an activity of 10.
double PictureCoder::SourceActivity() const {
    int64_t sum = 0;
    int64_t count = 0;
    for (int mbY = 0; mbY < mbh; ++mbY) {
        for (int mbX = 0; mbX < mbw; ++mbX) {
            int total = 0;
            for (int y = 0; y < 16; y += 4)
                for (int x = 0; x < 16; x += 4) total += source.luma.Row(16 * mbY + y)[16 * mbX + x];
            int mean = total / 16;
            for (int y = 0; y < 16; y += 4)
                for (int x = 0; x < 16; x += 4) sum += std::abs(source.luma.Row(16 * mbY + y)[16 * mbX + x] - mean);
            count += 16;
        }
    }
    return count ? double(sum) / double(count) : 0.0;
}

// The stored DC level of a block, in units of its DC step. x and y count 8x8 blocks: luma has 2 *
// mbw to a row, chroma mbw. Callers store through the returned reference.
int& PictureCoder::DcAt(int plane, int x, int y) {
    if (plane == 0) return dcLuma[size_t(y) * size_t(2 * mbw) + size_t(x)];
    return (plane == 1 ? dcCb : dcCr)[size_t(y) * size_t(mbw) + size_t(x)];
}

int PictureCoder::DcAt(int plane, int x, int y) const { return const_cast<PictureCoder*>(this)->DcAt(plane, x, y); }

// Predicts a DC level from a (above), b (above left) and c (left), and reports the side through
// fromLeft; CodeIntraLevels then predicts AC from that same side. The left one wins where a is no
// further from b than c is: a = 100, b = 98, c = 60 gives 2 <= 38, so the prediction is 60.
int PictureCoder::PredictDc(int block, int mbX, int mbY, bool inPPicture, bool* fromLeft) const {
    int plane = block < 4 ? 0 : block - 3;
    int x = plane == 0 ? 2 * mbX + (block & 1) : mbX;
    int y = plane == 0 ? 2 * mbY + (block >> 1) : mbY;
    auto intraAt = [&](int bx, int by) {
        if (bx < 0 || by < 0) return false;
        int mx = plane == 0 ? bx / 2 : bx;
        int my = plane == 0 ? by / 2 : by;
        return intraMb[size_t(my) * size_t(mbw) + size_t(mx)] != 0;
    };
    if (!inPPicture) {
        int p0 = kDcDefault[kDcStep[settings.pquant]];
        int a = y > 0 ? DcAt(plane, x, y - 1) : p0;
        int b = (x > 0 && y > 0) ? DcAt(plane, x - 1, y - 1) : p0;
        int c = x > 0 ? DcAt(plane, x - 1, y) : p0;
        if (mbY == 0 && block != 2 && block != 3) a = b = p0;
        if (mbX == 0 && block != 1 && block != 3) b = c = p0;
        *fromLeft = std::abs(a - b) <= std::abs(b - c);
        return *fromLeft ? c : a;
    }
    // In a P picture only intra neighbours predict. The caller marks this macroblock intra
    // beforehand, which is what lets blocks 1 to 3 find their neighbours inside it.
    bool aAvail = intraAt(x, y - 1);
    bool cAvail = intraAt(x - 1, y);
    // A neighbour in another macroblock at another quantizer predicts at
    // this one's DC step.
    auto at = [&](int bx, int by) {
        int mx = plane == 0 ? bx >> 1 : bx, my = plane == 0 ? by >> 1 : by;
        int dc = DcAt(plane, bx, by);
        if (mx == mbX && my == mbY) return dc;
        return MacroblockQuantizer::RescaleDc(dc, QuantizerOf(records[size_t(my) * size_t(mbw) + size_t(mx)]), quant);
    };
    int a = aAvail ? at(x, y - 1) : 0;
    int c = cAvail ? at(x - 1, y) : 0;
    if (aAvail && cAvail) {
        // With both sides present the corner lies inside the picture, though its macroblock may be
        // inter; ReconstructInter stores 0 there for this case.
        int b = at(x - 1, y - 1);
        *fromLeft = std::abs(a - b) <= std::abs(b - c);
        return *fromLeft ? c : a;
    }
    *fromLeft = !aAvail;
    // A single intra neighbour predicts by itself. With none, the prediction is 0, so the level is
    // sent whole, and fromLeft ends up true.
    if (aAvail) return a;
    if (cAvail) return c;
    return 0;
}

namespace {

// Appends the symbols of levels in scan order from position `start`.
void ScanSymbols(const int32_t levels[64], const uint8_t* scan, int start, std::vector<RunLevel>& out) {
    ForEachSymbol(levels, scan, start, 64, [&](const RunLevel& s) { out.push_back(s); });
}

}  // namespace

// The record keeps an index and a count into the picture's list, not a pointer, since the list may
// reallocate as it grows. A record can be copied, put back or emptied without touching the list;
// symbols that no record names are not written.
void PictureCoder::AppendSymbols(const int32_t levels[64], const uint8_t* scan, int start, BlockRecord& record) {
    record.firstSymbol = uint32_t(symbols.size());
    ScanSymbols(levels, scan, start, symbols);
    record.symbolCount = uint16_t(symbols.size() - record.firstSymbol);
}

int PictureCoder::IntraBlock(const int16_t samples[64], int block, int mbX, int mbY, bool inPPicture,
                             BlockRecord& record, int16_t reconstructed[64], int32_t levels[64], bool* fromLeft) {
    int q = quant;
    float coefficients[64];
    ForwardTransform(samples, coefficients);
    int dcStep = kDcStep[q];
    int dc = int(std::lround(coefficients[0] / float(dcStep)));
    int predicted = PredictDc(block, mbX, mbY, inPPicture, fromLeft);
    int maxDiff = CoefficientCoder::MaxDcDiff(q);
    // Limits the difference to what the DC syntax can carry. The clamped level is also the one
    // reconstructed and stored, so encoder and decoder stay in step.
    dc = std::clamp(dc, predicted - maxDiff, predicted + maxDiff);
    record.dcDiff = int16_t(dc - predicted);

    int32_t dequantized[64];
    // The DC travels in dcDiff, so position 0 of the levels stays empty and the quantizer starts
    // at 1.
    levels[0] = 0;
    dequantized[0] = dc * dcStep;
    DeadZoneQuantize(coefficients, 1, q, settings.uniform, kIntraRounding, levels, dequantized);
    InverseTransform(dequantized, reconstructed);
    return dc;
}

// Tells whether quantizing would leave a block without levels. Given just the sum, true is
// conclusive but false means undecided; the coefficients settle it. The answer depends on quant,
// which must be set for the macroblock first.
VC1_INLINE_INTO_CLONES bool PictureCoder::BlockVanishes(int absoluteSum, const float* coefficients) const {
    int q = quant;
    float dead = settings.uniform ? 0.0f : float(q);
    // At q = 4 without the uniform quantizer this is 0.78 * 8 + 4 = 10.24, so a residual with an
    // absolute sum of 51 (bound 10.08) is dropped untransformed and one of 52 (10.28) is not.
    float limit = (1.0f - kInterRounding) * float(2 * q) + dead;  // the smallest |c| that gives a level
    // No coefficient exceeds about a fifth of the residual's absolute sum.
    if (!coefficients) return 0.1976f * float(absoluteSum) < limit;
    // A count rather than a maximum: float maxima do not vectorise.
    int reaching = 0;
    for (int k = 0; k < 64; ++k) reaching += std::fabs(coefficients[k]) >= limit ? 1 : 0;
    return reaching == 0;
}

// Codes one inter residual and returns whether it has levels to send; reconstructed is written
// just in that case. *saving is what DropUnprofitableBlocks later weighs: the cost an RD-quantized
// block saves over being empty, or the largest float where a smaller transform was taken. The
// symbol position is recorded even for an empty block.
VC1_VECTOR_CLONES bool PictureCoder::InterBlock(const int16_t residual[64], int absoluteSum, bool luma,
                                                BlockRecord& record, int16_t reconstructed[64], float* saving) {
    *saving = 0;
    // A block that small quantizes to nothing, without transforming it.
    if (BlockVanishes(absoluteSum, nullptr)) {
        record.dcDiff = 0;
        record.firstSymbol = uint32_t(symbols.size());
        record.symbolCount = 0;
        return false;
    }
    float coefficients[64];
    ForwardTransform(residual, coefficients);
    int32_t levels[64];
    int32_t dequantized[64];
    // The largest coefficient tells as much as the quantizer, for less.
    bool any = !BlockVanishes(absoluteSum, coefficients);
    record.dcDiff = 0;
    record.firstSymbol = uint32_t(symbols.size());
    record.symbolCount = 0;
    if (!any) return false;
    // The smaller transforms are weighed against the 8x8 levels of the
    // same quantizer, by the same lambda.
    float emptyGain = 0;
    if (settings.rdQuantization) {
        // Priced in the coding set after IntraCodingSet(0, pquant), as inter blocks use; which
        // table the picture sends is known only in Serialize.
        RdQuantizer quantizer(quant, settings.uniform, IntraCodingSet(0, settings.pquant) + 1);
        RdQuantizer::Outcome outcome = quantizer.Quantize(coefficients, kScan[0], 0, levels, dequantized);
        any = outcome.any;
        emptyGain = outcome.emptyCost - outcome.codedCost;
    } else {
        DeadZoneQuantize(coefficients, 0, quant, settings.uniform, kInterRounding, levels, dequantized);
        any = false;
        for (int k = 0; k < 64; ++k) any = any || levels[k] != 0;
    }
    // Chosen even where the last picture found they did not pay, to tell
    // whether they pay in this one. Chroma blocks keep 8x8: on real footage
    // the smaller transforms gain as much without them, for less time.
    SmallerTransform smaller;
    if (any && flags.variableTransform && luma &&
        ChooseSmallerTransform(residual, coefficients, levels, dequantized,
                               InterQuantizer{quant, settings.uniform, settings.rdQuantization, kInterRounding},
                               &smaller)) {
        transformSavings += smaller.savedBits;
        if (smallerTransformsPay) {
            record.coding = smaller.coding;
            AppendSubblockSymbols(smaller.levels, smaller.coding, symbols);
            record.symbolCount = uint16_t(symbols.size() - record.firstSymbol);
            InverseSubblockTransform(smaller.coding.transform, smaller.coding.coded, smaller.dequantized,
                                     reconstructed);
            // Found to pay for itself already: not to be left empty.
            *saving = std::numeric_limits<float>::max();
            return true;
        }
    }
    // Reached with 8x8 kept. The gain may still be too small to pay for the block's pattern and
    // vector bits, which are not known here.
    if (settings.rdQuantization) *saving = emptyGain;
    if (!any) return false;
    AppendSymbols(levels, kScan[0], 0, record);
    InverseTransform(dequantized, reconstructed);
    return true;
}

namespace {

// Reads an 8x8 block of a plane into samples, minus an offset.
void ReadBlock(const PaddedPlane& plane, int x0, int y0, int offset, int16_t out[64]) {
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = plane.Row(y0 + y) + x0;
        for (int x = 0; x < 8; ++x) out[y * 8 + x] = int16_t(row[x] - offset);
    }
}

void WriteBlock(PaddedPlane& plane, int x0, int y0, int offset, const int16_t in[64]) {
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = plane.Row(y0 + y) + x0;
        for (int x = 0; x < 8; ++x) row[x] = Clip255(in[y * 8 + x] + offset);
    }
}

struct BlockPlace {
    int plane;  // 0 luma, 1 Cb, 2 Cr
    int x, y;   // top-left sample in the plane
};

// Blocks 0 to 3 are the luma quarters in raster order, 4 is Cb and 5 is Cr. Block 3 of macroblock
// (2, 1) starts at luma sample (40, 24), block 5 at (16, 8) of plane 2.
BlockPlace PlaceOf(int block, int mbX, int mbY) {
    if (block < 4) return BlockPlace{0, 16 * mbX + 8 * (block & 1), 16 * mbY + 8 * (block >> 1)};
    return BlockPlace{block - 3, 8 * mbX, 8 * mbY};
}

PaddedPlane& PlaneOf(PaddedPicture& picture, int plane) {
    return plane == 0 ? picture.luma : plane == 1 ? picture.cb : picture.cr;
}

const PaddedPlane& PlaneOf(const PaddedPicture& picture, int plane) {
    return plane == 0 ? picture.luma : plane == 1 ? picture.cb : picture.cr;
}

// The residual, and its absolute sum while the rows are still in registers:
// read back at once as wider vectors, they would stall on the stores.
int Residual(const PaddedPlane& source, BlockPlace place, const uint8_t* pred, int predStride, int16_t out[64]) {
    int absoluteSum = 0;
    for (int y = 0; y < 8; ++y) {
        const uint8_t* s = source.Row(place.y + y) + place.x;
        const uint8_t* p = pred + y * predStride;
        for (int x = 0; x < 8; ++x) {
            int difference = s[x] - p[x];
            out[y * 8 + x] = int16_t(difference);
            absoluteSum += std::abs(difference);
        }
    }
    return absoluteSum;
}

// Prediction plus reconstructed residual into the picture. Each row is
// formed in a local first: stores into the plane could alias the prediction,
// which would keep the loop from vectorising.
void Reconstruct(PaddedPlane& plane, BlockPlace place, const uint8_t* pred, int predStride, const int16_t* residual) {
    for (int y = 0; y < 8; ++y) {
        const uint8_t* p = pred + y * predStride;
        uint8_t row[8];
        if (residual)
            for (int x = 0; x < 8; ++x) row[x] = Clip255(p[x] + residual[y * 8 + x]);
        else
            std::memcpy(row, p, 8);
        std::memcpy(plane.Row(place.y + y) + place.x, row, 8);
    }
}

}  // namespace

void PictureCoder::PredictChromaBlocks(int mbX, int mbY, MotionVector mv, MacroblockPrediction* out) const {
    MotionVector cmv = ChromaVector(mv);
    PredictChroma(reference.cb, mbX, mbY, cmv, settings.rnd, out->cb);
    PredictChroma(reference.cr, mbX, mbY, cmv, settings.rnd, out->cr);
}

void PictureCoder::CodeIntraMacroblock(int mbX, int mbY, bool inPPicture, MacroblockRecord& record) {
    size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
    record = MacroblockRecord{};
    record.kind = MbKind::kIntra;
    record.fineQuantizer = quant != settings.pquant;
    // Set ahead of the loop: in P pictures PredictDc reads this flag even for neighbours inside
    // the same macroblock. The zero vectors stored next are what later macroblocks find here when
    // they predict or search.
    intraMb[mb] = 1;
    SetVectors(mb, MotionVector{}, nullptr);
    int offset = inPPicture ? 128 : 0;
    int32_t levels[6][64];
    bool fromLeft[6];
    for (int block = 0; block < 6; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        int16_t samples[64];
        int16_t reconstructed[64];
        ReadBlock(PlaneOf(source, place.plane), place.x, place.y, offset, samples);
        int dc = IntraBlock(samples, block, mbX, mbY, inPPicture, record.blocks[block], reconstructed, levels[block],
                            &fromLeft[block]);
        int gx = place.plane == 0 ? place.x / 8 : mbX;
        int gy = place.plane == 0 ? place.y / 8 : mbY;
        DcAt(place.plane, gx, gy) = dc;
        WriteBlock(PlaneOf(current, place.plane), place.x, place.y, offset, reconstructed);
    }
    if (inPPicture) {
        // Intra blocks of P pictures scan like inter ones, unpredicted.
        for (int block = 0; block < 6; ++block) {
            AppendSymbols(levels[block], kScan[0], 1, record.blocks[block]);
            // Block 0 owns bit 5 of the pattern and block 5 bit 0.
            if (record.blocks[block].symbolCount) record.cbp |= uint8_t(1 << (5 - block));
        }
    } else {
        CodeIntraLevels(mbX, mbY, levels, fromLeft, record);
    }
    if (!inPPicture) {
        // Luma pattern bits go out as the difference from their prediction.
        uint8_t symbol = record.cbp & 3;
        // The prediction is the left neighbour's bit where the corner and the one above agree,
        // else the one above's. With left 1, corner 0 and above 0 it is 1, so a coded block sends
        // 0. The grid stores the actual bit, because later blocks predict from that and not from
        // the sent one.
        for (int block = 0; block < 4; ++block) {
            int bx = 2 * mbX + (block & 1);
            int by = 2 * mbY + (block >> 1);
            size_t gw = size_t(2 * mbw);
            auto codedAt = [&](int x, int y) {
                return (x < 0 || y < 0) ? 0 : int(codedLuma[size_t(y) * gw + size_t(x)]);
            };
            int a = codedAt(bx - 1, by), b = codedAt(bx - 1, by - 1), c = codedAt(bx, by - 1);
            int predicted = b == c ? a : c;
            int actual = (record.cbp >> (5 - block)) & 1;
            codedLuma[size_t(by) * gw + size_t(bx)] = uint8_t(actual);
            symbol |= uint8_t((actual ^ predicted) << (5 - block));
        }
        record.cbpSymbol = symbol;
    }
}

// Fourteen levels per block: entries 0 to 6 are columns 1 to 7 of its first row, entries 7 to 13
// rows 1 to 7 of its first column.
int16_t* PictureCoder::EdgesOf(int block, int mbX, int mbY) {
    if (block < 4) {
        size_t x = size_t(2 * mbX + (block & 1)), y = size_t(2 * mbY + (block >> 1));
        return acEdges[0].data() + (y * size_t(2 * mbw) + x) * 14;
    }
    return acEdges[block - 3].data() + (size_t(mbY) * size_t(mbw) + size_t(mbX)) * 14;
}


// Prices plain against predicted AC levels for the whole macroblock, appends the cheaper and fills
// the pattern. Reconstruction is already done and does not depend on the choice, as prediction
// changes just what is sent. Macroblocks must come in raster order for the neighbours' edges to be
// in place.
void PictureCoder::CodeIntraLevels(int mbX, int mbY, int32_t levels[6][64], const bool fromLeft[6],
                                   MacroblockRecord& record) {
    // The first row (columns 1..7) or column (rows 1..7) less the
    // neighbour's, in the direction the DC came from; none outside the picture.
    int32_t predicted[6][64];
    bool fits = true;
    int maxLevel = EscapeFields::MaxLevel(settings.pquant);
    for (int block = 0; block < 6; ++block) {
        std::copy(levels[block], levels[block] + 64, predicted[block]);
        bool left = fromLeft[block];
        // Blocks 1 and 3 have a left neighbour in this macroblock, 2 and 3 an upper one, so these
        // predict even at the picture's edge.
        bool inside = left ? (mbX > 0 || block == 1 || block == 3) : (mbY > 0 || block == 2 || block == 3);
        // What later blocks predict from: this block's own levels, whether
        // or not they are sent predicted. Blocks of this macroblock come first.
        int16_t* own = EdgesOf(block, mbX, mbY);
        int16_t saved[14];
        for (int k = 1; k < 8; ++k) {
            saved[k - 1] = int16_t(levels[block][k]);
            saved[6 + k] = int16_t(levels[block][k * 8]);
        }
        if (!inside) {
            std::copy(saved, saved + 14, own);
            continue;
        }
        int nx = mbX, ny = mbY, nb = block;
        if (block < 4) {
            // Steps to the neighbour in picture-wide block coordinates, then splits them again. In
            // macroblock (3, 0), block 0 predicted from the left gives bx = 5, which is block 1 of
            // macroblock 2, while block 1 gives bx = 6, block 0 of macroblock 3.
            int bx = 2 * mbX + (block & 1) - (left ? 1 : 0), by = 2 * mbY + (block >> 1) - (left ? 0 : 1);
            nx = bx / 2;
            ny = by / 2;
            nb = (bx & 1) + 2 * (by & 1);
        } else {
            nx -= left ? 1 : 0;
            ny -= left ? 0 : 1;
        }
        const int16_t* edges = EdgesOf(nb, nx, ny);
        for (int k = 1; k < 8; ++k) {
            int index = left ? k * 8 : k;
            predicted[block][index] -= edges[left ? 6 + k : k - 1];
            // A difference can be larger than either level: 100 less -100 is 200. One that is past
            // the escape's limit rules prediction out for the whole macroblock.
            fits = fits && std::abs(predicted[block][index]) <= maxLevel;
        }
        std::copy(saved, saved + 14, own);
    }
    // Compare the two in the table the picture most likely uses.
    int intraSet = IntraCodingSet(0, settings.pquant);
    EscapeFields escapes(settings.pquant);
    int plainBits = 0, predictedBits = 0;
    std::vector<RunLevel> scratch;
    for (int block = 0; block < 6 && fits; ++block) {
        int set = block < 4 ? intraSet : intraSet + 1;
        scratch.clear();
        ScanSymbols(levels[block], kScan[1], 1, scratch);
        for (const RunLevel& s : scratch) plainBits += CoefficientCoder::SymbolBits(set, s, escapes);
        scratch.clear();
        // The scan follows the direction of prediction. A block whose neighbour is outside the
        // picture has unchanged levels here yet still changes its scan, so its price can differ
        // too.
        ScanSymbols(predicted[block], fromLeft[block] ? kScan[3] : kScan[2], 1, scratch);
        for (const RunLevel& s : scratch) predictedBits += CoefficientCoder::SymbolBits(set, s, escapes);
    }
    // One flag serves the six blocks. A tie keeps the plain levels; where a level did not fit,
    // neither way was priced and the first term decides.
    record.acPred = fits && predictedBits < plainBits;
    for (int block = 0; block < 6; ++block) {
        const uint8_t* scan = record.acPred ? (fromLeft[block] ? kScan[3] : kScan[2]) : kScan[1];
        AppendSymbols(record.acPred ? predicted[block] : levels[block], scan, 1, record.blocks[block]);
        if (record.blocks[block].symbolCount) record.cbp |= uint8_t(1 << (5 - block));
    }
}

// Block -1 asks for the whole macroblock's predictor. It reads the block vectors of neighbours
// already coded, so SetVectors must have run for them.
PictureCoder::Predictor PictureCoder::PredictMotion(int mbX, int mbY) const {
    return PredictBlockVector(blockVectors, mbw, mbh, mbX, mbY, -1);
}

// Keeps the two grids in step: vectors has one entry per macroblock, for the search and the loop
// filter, and blockVectors has four, for prediction. Without perBlock the four repeat mv, so
// prediction reads one layout for both kinds.
void PictureCoder::SetVectors(size_t mb, MotionVector mv, const MotionVector* perBlock) {
    vectors[mb] = mv;
    size_t mbX = mb % size_t(mbw), mbY = mb / size_t(mbw), stride = size_t(2 * mbw);
    for (int block = 0; block < 4; ++block)
        blockVectors[(2 * mbY + size_t(block >> 1)) * stride + 2 * mbX + size_t(block & 1)] = perBlock ? perBlock[block]
                                                                                                       : mv;
}

// The rate part of a search cost. With a hybrid predictor either neighbour may serve, so the
// cheaper counts, plus the bit that names it. lambda follows the picture's quantizer even where
// the macroblock has its own.
VC1_INLINE_INTO_CLONES int PictureCoder::MotionCost(MotionVector mv, const Predictor& p) const {
    auto bits = [&](MotionVector pred) { return kSearchMotionBits.Of(Differential(mv, pred, range), range); };
    int b = p.hybrid ? std::min(bits(p.fromA), bits(p.fromC)) + 1 : bits(p.pred);
    return lambda * b;
}

// SAD of the macroblock at a quarter-sample vector, or -1 outside the limits. ax and ay are
// quarter samples from the picture's origin, 64 to a macroblock; clearing the low bit gives a
// half-sample position. At ax = 5, ay = 8 the mean of (4, 8) and (6, 8) is compared. EnsureRows
// must have made the rows ready.
VC1_INLINE_INTO_CLONES int PictureCoder::SubsampleSad(int mbX, int mbY, MotionVector mv) const {
    int ix = 16 * mbX + (mv.x >> 2), iy = 16 * mbY + (mv.y >> 2);
    // Positions the decoder's source clip would move are not compared.
    if (ix < -16 || ix > 16 * mbw || iy < -16 || iy > 16 * mbh) return -1;
    int ax = 64 * mbX + mv.x, ay = 64 * mbY + mv.y;
    const uint8_t* src = source.luma.Row(16 * mbY) + 16 * mbX;
    intptr_t srcStride = source.luma.Stride();
    intptr_t stride = halfSamples.Stride();
    const uint8_t* a = halfSamples.At(ax & ~1, ay & ~1);
    int sum = 0;
    if (((ax | ay) & 1) == 0) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) sum += std::abs(int(src[y * srcStride + x]) - int(a[y * stride + x]));
        return sum;
    }
    // Quarter positions: the mean of the two nearest half-sample positions,
    // close enough to rank the candidates.
    const uint8_t* b = halfSamples.At((ax + 1) & ~1, (ay + 1) & ~1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sum += std::abs(int(src[y * srcStride + x]) - ((int(a[y * stride + x]) + int(b[y * stride + x]) + 1) >> 1));
    return sum;
}

// Finds a vector in three stages: the best of some likely whole-sample positions, a descent from
// there in shrinking steps, then RefineToQuarters. The cost is SAD plus the vector's price
// throughout, so one `best` carries from stage to stage, and *bestSad is the SAD part of it.
VC1_VECTOR_CLONES MotionVector PictureCoder::SearchMotion(int mbX, int mbY, const Predictor& predictor, int* bestSad) {
    const uint8_t* src = source.luma.Row(16 * mbY) + 16 * mbX;
    intptr_t srcStride = source.luma.Stride();
    intptr_t refStride = reference.luma.Stride();
    // Whole-sample positions stay where the decoder's source clip leaves
    // them untouched, and inside the vector range.
    int minX = std::max(-16 - 16 * mbX, -range.x / 4), maxX = std::min(16 * mbw - 16 * mbX, (range.x - 1) / 4);
    // In the default range y runs from -128 to 127 quarter samples, so whole samples from -32 to
    // 31, and the top row of macroblocks is held to -16. Zero lies inside the limits of each
    // macroblock, which lets the search start there without a check.
    int minY = std::max(-16 - 16 * mbY, -range.y / 4), maxY = std::min(16 * mbh - 16 * mbY, (range.y - 1) / 4);
    auto fullCost = [&](int px, int py, int* sad) {
        const uint8_t* ref = reference.luma.Row(16 * mbY + py) + 16 * mbX + px;
        *sad = Sad16(src, srcStride, ref, refStride);
        return *sad + MotionCost(MotionVector{4 * px, 4 * py}, predictor);
    };
    size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
    MotionVector candidates[8] = {predictor.pred,
                                  predictor.fromA,
                                  predictor.fromC,
                                  MotionVector{},
                                  previousVectors[mb],
                                  mbX > 0 ? vectors[mb - 1] : MotionVector{},
                                  mbY > 0 ? vectors[mb - size_t(mbw)] : MotionVector{},
                                  flags.extendedMotion ? coarseMotion.At(mb) : MotionVector{}};
    int bestX = 0, bestY = 0, sad = 0;
    int best = fullCost(0, 0, &sad);
    *bestSad = sad;
    // Neighbours' vectors often coincide: a position already priced cannot win again.
    int triedX[8], triedY[8], tried = 0;
    for (const MotionVector& c : candidates) {
        // Vectors round down to whole samples and are clamped, so different candidates can meet in
        // one position.
        int px = std::clamp(c.x >> 2, minX, maxX), py = std::clamp(c.y >> 2, minY, maxY);
        bool seen = px == 0 && py == 0;
        for (int k = 0; k < tried && !seen; ++k) seen = triedX[k] == px && triedY[k] == py;
        if (seen) continue;
        triedX[tried] = px;
        triedY[tried++] = py;
        int cost = fullCost(px, py, &sad);
        if (cost < best) {
            best = cost;
            bestX = px;
            bestY = py;
            *bestSad = sad;
        }
    }
    DescendWholeSamples({8, 4, 2, 1}, 16, WholeSampleArea{minX, maxX, minY, maxY}, &bestX, &bestY, &best, bestSad,
                        fullCost);
    MotionVector mv{4 * bestX, 4 * bestY};
    // The rows the sub-sample candidates read: three samples either way.
    halfSamples.EnsureRows(16 * mbY + bestY - 1, 16 * mbY + bestY + 17);
    return RefineToQuarters(
        mv, range, best, bestSad, [&](MotionVector c) { return SubsampleSad(mbX, mbY, c); },
        [&](MotionVector c) { return MotionCost(c, predictor); });
}

// Tests whether a prediction leaves nothing to code, stopping at the first block that does. The
// sum test comes first as it needs no transform. The answer holds for the quant in force, which
// Code sets to the picture's quantizer beforehand.
VC1_VECTOR_CLONES bool PictureCoder::ResidualVanishes(int mbX, int mbY, const MacroblockPrediction& prediction) {
    bool vanishes = true;
    for (int block = 0; block < 6 && vanishes; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        int predStride = 0;
        const uint8_t* pred = prediction.Block(block, &predStride);
        int16_t residual[64];
        int absoluteSum = Residual(PlaneOf(source, place.plane), place, pred, predStride, residual);
        if (BlockVanishes(absoluteSum, nullptr)) continue;
        float coefficients[64];
        ForwardTransform(residual, coefficients);
        vanishes = BlockVanishes(absoluteSum, coefficients);
    }
    return vanishes;
}

// With residualVanishes the caller has already shown that nothing remains, so just the symbol
// positions are set. The record must be freshly reset, since pattern bits are only added.
// reconstructed[block] is filled where the block is coded, and ReconstructInter reads it nowhere
// else.
VC1_VECTOR_CLONES void PictureCoder::CodeResidualBlocks(int mbX, int mbY, const MacroblockPrediction& prediction,
                                                        bool residualVanishes, MacroblockRecord& record,
                                                        int16_t reconstructed[6][64], float saving[6]) {
    for (int block = 0; block < 6; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        int predStride = 0;
        const uint8_t* pred = prediction.Block(block, &predStride);
        int16_t residual[64];
        bool coded = false;
        saving[block] = 0;
        if (residualVanishes) {
            record.blocks[block].firstSymbol = uint32_t(symbols.size());
        } else {
            int absoluteSum = Residual(PlaneOf(source, place.plane), place, pred, predStride, residual);
            coded = InterBlock(residual, absoluteSum, block < 4, record.blocks[block], reconstructed[block],
                               &saving[block]);
        }
        if (coded) record.cbp |= uint8_t(1 << (5 - block));
    }
}

// Forms the samples from the final pattern, so it comes after DropUnprofitableBlocks: a dropped
// block has to show its prediction alone, as it will in the decoder.
void PictureCoder::ReconstructInter(int mbX, int mbY, const MacroblockPrediction& prediction,
                                    const int16_t reconstructed[6][64], MacroblockRecord& record) {
    for (int block = 0; block < 6; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        int predStride = 0;
        const uint8_t* pred = prediction.Block(block, &predStride);
        bool coded = (record.cbp & (1 << (5 - block))) != 0;
        if (!coded) {
            // Left empty by the RD choice, or never coded.
            record.blocks[block].symbolCount = 0;
            record.blocks[block].coding = BlockTransformCoding{};
        }
        Reconstruct(PlaneOf(current, place.plane), place, pred, predStride, coded ? reconstructed[block] : nullptr);
        // Inter blocks store a DC of 0, which PredictDc may read as the corner between two intra
        // neighbours.
        DcAt(place.plane, place.plane == 0 ? place.x / 8 : mbX, place.plane == 0 ? place.y / 8 : mbY) = 0;
    }
}

// Codes a macroblock whose vectors and prediction are chosen, then derives what is sent. The order
// matters: vectors are stored before the four-vector differentials that predict from them, blocks
// are dropped before reconstruction, and the hybrid choice comes last because its prices depend on
// whether coefficients remain. With perBlock, mv is just the entry kept in vectors.
VC1_VECTOR_CLONES void PictureCoder::CodeInterMacroblock(int mbX, int mbY, MotionVector mv, const Predictor& predictor,
                                                         const MacroblockPrediction& prediction, bool residualVanishes,
                                                         MacroblockRecord& record, const MotionVector* perBlock) {
    size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
    record = MacroblockRecord{};
    record.kind = MbKind::kInter;
    record.fineQuantizer = quant != settings.pquant;
    intraMb[mb] = 0;
    SetVectors(mb, mv, perBlock);
    if (perBlock) FourVectorDifferentials(mbX, mbY, perBlock, record);
    int16_t reconstructed[6][64];
    float saving[6];
    CodeResidualBlocks(mbX, mbY, prediction, residualVanishes, record, reconstructed, saving);
    if (settings.rdQuantization && record.cbp) DropUnprofitableBlocks(saving, mv, predictor, record, &record.cbp);
    ReconstructInter(mbX, mbY, prediction, reconstructed, record);
    if (perBlock) {
        bool moved = false;
        for (const MotionVector& d : record.blockDiff) moved = moved || d != MotionVector{};
        if (record.cbp == 0 && !moved) record.kind = MbKind::kSkipped;
        return;
    }
    if (predictor.hybrid) {
        MotionVector fromA = Differential(mv, predictor.fromA, range), fromC = Differential(mv, predictor.fromC, range);
        // Priced in table 0, as the picture's table is chosen later in Serialize; a tie takes C.
        bool useA = MvBits(fromA, 0, record.cbp != 0, range) < MvBits(fromC, 0, record.cbp != 0, range);
        record.hybridSent = true;
        record.hybridFromA = useA;
        record.diff = useA ? fromA : fromC;
    } else {
        record.diff = Differential(mv, predictor.pred, range);
    }
    if (record.cbp == 0 && record.diff == MotionVector{}) record.kind = MbKind::kSkipped;
}

// Runs before the blocks are coded, so the hybrid choice is priced without coefficients. The two
// hybrid masks use bit `block`, counted from the low end, unlike the pattern, where block 0 is bit
// 5.
void PictureCoder::FourVectorDifferentials(int mbX, int mbY, const MotionVector perBlock[4],
                                           MacroblockRecord& record) const {
    record.fourVectors = true;
    record.blockHybridSent = record.blockHybridFromA = 0;
    for (int block = 0; block < 4; ++block) {
        // Each block predicts from the ones before it, already in place.
        Predictor p = PredictBlockVector(blockVectors, mbw, mbh, mbX, mbY, block);
        auto differential = [&](MotionVector pred) {
            return range.Wrap(MotionVector{perBlock[block].x - pred.x, perBlock[block].y - pred.y});
        };
        if (!p.hybrid) {
            record.blockDiff[block] = differential(p.pred);
            continue;
        }
        MotionVector fromA = differential(p.fromA), fromC = differential(p.fromC);
        bool useA = MvBits(fromA, 0, false, range) < MvBits(fromC, 0, false, range);
        record.blockHybridSent |= uint8_t(1 << block);
        if (useA) record.blockHybridFromA |= uint8_t(1 << block);
        record.blockDiff[block] = useA ? fromA : fromC;
    }
}

// A luma bit means coefficients or a vector to send, a chroma bit coefficients alone. With just Cr
// coded and a nonzero differential in block 2 the pattern is 000001 | 001000 = 9.
uint8_t PictureCoder::FourVectorPattern(const MacroblockRecord& record) {
    uint8_t sent = uint8_t(record.cbp & 3);
    for (int block = 0; block < 4; ++block)
        if (((record.cbp >> (5 - block)) & 1) || record.blockDiff[block] != MotionVector{})
            sent |= uint8_t(1 << (5 - block));
    return sent;
}

// Prices pattern, vectors and hybrid bits for a trial pattern, which need not be the record's:
// DropUnprofitableBlocks asks with a block taken out. A block without coefficients still costs its
// vector where the differential is not zero.
int PictureCoder::FourVectorBits(const MacroblockRecord& record, uint8_t pattern) const {
    int bits = 0;
    uint8_t sent = uint8_t(pattern & 3);
    for (int block = 0; block < 4; ++block) {
        bool coded = (pattern >> (5 - block)) & 1;
        bits += (record.blockHybridSent >> block) & 1;
        if (!coded && record.blockDiff[block] == MotionVector{}) continue;
        sent |= uint8_t(1 << (5 - block));
        bits += MvBits(record.blockDiff[block], 0, coded, range);
    }
    // Nothing to send at all: a skipped macroblock.
    return bits + (sent ? int(kPCbpLength[0][sent]) : 1);
}

// The 8x8 counterpart of SubsampleSad. Half-sample positions need no branch of their own: a and b
// are then the same samples, and (2a + 1) >> 1 is a.
VC1_INLINE_INTO_CLONES int PictureCoder::BlockSubsampleSad(int mbX, int mbY, int block, MotionVector mv) const {
    int x0 = 16 * mbX + 8 * (block & 1), y0 = 16 * mbY + 8 * (block >> 1);
    int ix = x0 + (mv.x >> 2), iy = y0 + (mv.y >> 2);
    if (ix < -16 || ix > 16 * mbw || iy < -16 || iy > 16 * mbh) return -1;
    int ax = 4 * x0 + mv.x, ay = 4 * y0 + mv.y;
    const uint8_t* src = source.luma.Row(y0) + x0;
    intptr_t srcStride = source.luma.Stride(), stride = halfSamples.Stride();
    const uint8_t* a = halfSamples.At(ax & ~1, ay & ~1);
    const uint8_t* b = halfSamples.At((ax + 1) & ~1, (ay + 1) & ~1);
    int sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            sum += std::abs(int(src[y * srcStride + x]) - ((int(a[y * stride + x]) + int(b[y * stride + x]) + 1) >> 1));
    return sum;
}

// Searches one luma block like SearchMotion, but from two starts, the macroblock's vector and the
// block's own predictor. Limits count from the block's corner, so in the default range block 1 of
// macroblock 0 reaches down to -24 in x.
VC1_VECTOR_CLONES MotionVector PictureCoder::SearchBlockMotion(int mbX, int mbY, int block, MotionVector start,
                                                               const Predictor& predictor, int* bestSad) {
    int x0 = 16 * mbX + 8 * (block & 1), y0 = 16 * mbY + 8 * (block >> 1);
    const uint8_t* src = source.luma.Row(y0) + x0;
    intptr_t srcStride = source.luma.Stride(), refStride = reference.luma.Stride();
    int minX = std::max(-16 - x0, -range.x / 4), maxX = std::min(16 * mbw - x0, (range.x - 1) / 4);
    int minY = std::max(-16 - y0, -range.y / 4), maxY = std::min(16 * mbh - y0, (range.y - 1) / 4);
    auto wholeCost = [&](int px, int py, int* sad) {
        const uint8_t* ref = reference.luma.Row(y0 + py) + x0 + px;
        int sum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) sum += std::abs(int(src[y * srcStride + x]) - int(ref[y * refStride + x]));
        *sad = sum;
        return sum + MotionCost(MotionVector{4 * px, 4 * py}, predictor);
    };
    int sad = 0;
    int bestX = std::clamp(start.x >> 2, minX, maxX), bestY = std::clamp(start.y >> 2, minY, maxY);
    int best = wholeCost(bestX, bestY, bestSad);
    int px = std::clamp(predictor.pred.x >> 2, minX, maxX), py = std::clamp(predictor.pred.y >> 2, minY, maxY);
    if (px != bestX || py != bestY) {
        int cost = wholeCost(px, py, &sad);
        if (cost < best) {
            best = cost;
            bestX = px;
            bestY = py;
            *bestSad = sad;
        }
    }
    DescendWholeSamples({2, 1}, 4, WholeSampleArea{minX, maxX, minY, maxY}, &bestX, &bestY, &best, bestSad, wholeCost);
    MotionVector mv{4 * bestX, 4 * bestY};
    halfSamples.EnsureRows(y0 + bestY - 1, y0 + bestY + 9);
    return RefineToQuarters(
        mv, range, best, bestSad, [&](MotionVector c) { return BlockSubsampleSad(mbX, mbY, block, c); },
        [&](MotionVector c) { return MotionCost(c, predictor); });
}

// Bits of a one-vector macroblock without its coefficients, under a trial pattern. The quantizer
// field counts just with coefficients, as an inter macroblock sends none otherwise. With no hybrid
// choice, an empty pattern and a zero differential make a skip, priced at one bit.
int PictureCoder::MacroblockBits(MotionVector mv, const Predictor& predictor, uint8_t pattern) const {
    bool coded = pattern != 0;
    int patternBits = coded ? int(kPCbpLength[0][pattern]) + macroblockQuantizers.MacroblockBits() : 0;
    if (predictor.hybrid)
        return std::min(MvBits(Differential(mv, predictor.fromA, range), 0, coded, range),
                        MvBits(Differential(mv, predictor.fromC, range), 0, coded, range)) +
               1 + patternBits;
    MotionVector d = Differential(mv, predictor.pred, range);
    if (!coded && d == MotionVector{}) return 1;
    return MvBits(d, 0, coded, range) + patternBits;
}

// Empties blocks that save less than the pattern and vector bits they add. Each trial starts from
// the pattern the earlier drops left, so the result depends on block order. With a saving of 30, a
// lambda of 10 and 4 bits more for the block, 30 < 40 and it is dropped. Smaller-transform blocks
// carry the largest float and stay.
void PictureCoder::DropUnprofitableBlocks(const float saving[6], MotionVector mv, const Predictor& predictor,
                                          const MacroblockRecord& record, uint8_t* cbp) const {
    float lambdaRd = RdLambda(quant);
    auto bitsOf = [&](uint8_t pattern) {
        return record.fourVectors ? FourVectorBits(record, pattern) : MacroblockBits(mv, predictor, pattern);
    };
    for (int block = 0; block < 6; ++block) {
        uint8_t bit = uint8_t(1 << (5 - block));
        if (!(*cbp & bit)) continue;
        uint8_t without = uint8_t(*cbp & ~bit);
        int bits = bitsOf(*cbp) - bitsOf(without);
        if (saving[block] < lambdaRd * float(bits)) *cbp = without;
    }
}

namespace {

// Squared difference of the source's macroblock from six blocks of samples.
int64_t MacroblockSse(const PaddedPicture& source, int mbX, int mbY, const uint8_t* const blocks[6],
                      const int strides[6]) {
    int64_t sum = 0;
    for (int block = 0; block < 6; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        const PaddedPlane& plane = PlaneOf(source, place.plane);
        for (int y = 0; y < 8; ++y) {
            const uint8_t* s = plane.Row(place.y + y) + place.x;
            const uint8_t* b = blocks[block] + y * strides[block];
            for (int x = 0; x < 8; ++x) sum += (s[x] - b[x]) * (s[x] - b[x]);
        }
    }
    return sum;
}

// Copies a macroblock's six blocks out of the picture (out) or back into it.
void CopyMacroblock(PaddedPicture& picture, int mbX, int mbY, uint8_t blocks[6][64], bool out) {
    for (int block = 0; block < 6; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        PaddedPlane& plane = PlaneOf(picture, place.plane);
        for (int y = 0; y < 8; ++y) {
            uint8_t* row = plane.Row(place.y + y) + place.x;
            if (out)
                std::memcpy(blocks[block] + 8 * y, row, 8);
            else
                std::memcpy(row, blocks[block] + 8 * y, 8);
        }
    }
}

}  // namespace

// Rate-distortion cost of the macroblock as it now stands in current, so it must be called before
// those samples are replaced. For an intra record, mv and predictor play no part.
float PictureCoder::CodedCost(int mbX, int mbY, const MacroblockRecord& record, const Predictor& predictor,
                              MotionVector mv) const {
    // The reconstruction's error before the loop filter, and the bits of
    // the macroblock's symbols in the first tables.
    const uint8_t* coded[6];
    int strides[6];
    int q = settings.pquant;
    bool intra = record.kind == MbKind::kIntra;
    int bits = 0;
    // Mirrors what Serialize writes: the intra symbol (72 with a pattern, 35 without), one AC
    // prediction bit, the pattern and the quantizer field.
    if (intra)
        bits = kMvDiffLength[0][record.cbp ? 36 + kMvIntraIndex : kMvIntraIndex - 1] + 1 +
               (record.cbp ? int(kPCbpLength[0][record.cbp]) : 0) + macroblockQuantizers.MacroblockBits();
    else if (record.fourVectors)
        bits = FourVectorBits(record, record.cbp);
    else
        bits = MacroblockBits(mv, predictor, record.cbp);
    EscapeFields escapes(q);
    int intraSet = IntraCodingSet(0, q);
    for (int block = 0; block < 6; ++block) {
        BlockPlace place = PlaceOf(block, mbX, mbY);
        const PaddedPlane& plane = PlaneOf(current, place.plane);
        coded[block] = plane.Row(place.y) + place.x;
        strides[block] = int(plane.Stride());
        const BlockRecord& b = record.blocks[block];
        if (intra) bits += CoefficientCoder::DcBits(0, block >= 4, b.dcDiff, QuantizerOf(record));
        int set = intra && block < 4 ? intraSet : intraSet + 1;
        for (uint32_t i = 0; i < b.symbolCount; ++i)
            bits += CoefficientCoder::SymbolBits(set, symbols[b.firstSymbol + i], escapes);
    }
    // At the lambda of the macroblock's own quantizer, which both ways share.
    return float(MacroblockSse(source, mbX, mbY, coded, strides)) + RdLambda(quant) * float(bits);
}

// Sets up the shared state much as Code does and hands over to BPictureCoder, which works on this
// object. Clearing the symbols leaves the records of the picture coded before without theirs.
void PictureCoder::CodeB(const PictureSettings& pictureSettings, PictureOutcome* outcome) {
    settings = pictureSettings;
    settings.pquant = std::clamp(settings.pquant, 1, 31);
    settings.intra = false;
    lambda = settings.pquant;
    quant = settings.pquant;  // one quantizer for the whole B picture
    symbols.clear();
    haveCurrent = true;
    BPictureCoder(*this).Code(outcome);
}

// Tries four vectors on a macroblock already coded with one, and leaves the cheaper of the two in
// record, current and the vector grids. A guess from the searches' SADs comes first, and full
// coding follows where that looks promising.
void PictureCoder::TryFourVectors(int mbX, int mbY, MotionVector mv, int sad, const Predictor& predictor,
                                  MacroblockRecord& record) {
    size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
    // Each block searched around the macroblock's vector, from the
    // predictor the decoder will form with the blocks before it in place.
    MotionVector perBlock[4];
    int fourGuess = 0;
    for (int block = 0; block < 4; ++block) {
        Predictor p = PredictBlockVector(blockVectors, mbw, mbh, mbX, mbY, block);
        int blockSad = 0;
        perBlock[block] = SearchBlockMotion(mbX, mbY, block, mv, p, &blockSad);
        fourGuess += blockSad + MotionCost(perBlock[block], p);
        size_t stride = size_t(2 * mbw);
        // Stored at once because the next block's predictor reads it; a try that fails therefore
        // has to put mv back with SetVectors.
        blockVectors[(2 * size_t(mbY) + size_t(block >> 1)) * stride + 2 * size_t(mbX) + size_t(block & 1)] =
            perBlock[block];
    }
    // Four vectors that are all the same are the one vector again.
    bool alike = perBlock[1] == perBlock[0] && perBlock[2] == perBlock[0] && perBlock[3] == perBlock[0];
    // At a lambda of 6, the four blocks together must come out more than 24 below the one vector.
    if (alike || fourGuess + 4 * lambda >= sad + MotionCost(mv, predictor)) {
        SetVectors(mb, mv, nullptr);
        return;
    }
    // Taken before the second coding, which overwrites the samples it measures. The one-vector
    // symbols stay in the list, so putting the record back is enough to recover them.
    float oneCost = CodedCost(mbX, mbY, record, predictor, mv);
    MacroblockRecord one = record;
    uint8_t samples[6][64];
    CopyMacroblock(current, mbX, mbY, samples, true);
    MacroblockPrediction prediction;
    for (int block = 0; block < 4; ++block)
        PredictLumaBlock(reference.luma, mbX, mbY, block, perBlock[block], settings.rnd, prediction.luma);
    MotionVector chroma = FourVectorChromaSource(perBlock);
    PredictChromaBlocks(mbX, mbY, chroma, &prediction);
    // The chroma source vector also becomes this macroblock's entry in vectors, which later
    // searches and the loop filter read.
    CodeInterMacroblock(mbX, mbY, chroma, predictor, prediction, false, record, perBlock);
    // Four vectors make the neighbours' predictors less alike: they must
    // win by some bits to pay for that.
    if (CodedCost(mbX, mbY, record, predictor, chroma) + RdLambda(settings.pquant) * kFourVectorMarginBits < oneCost)
        return;
    record = one;
    CopyMacroblock(current, mbX, mbY, samples, false);
    SetVectors(mb, mv, nullptr);
}

VC1_VECTOR_CLONES void PictureCoder::Code(const PictureSettings& pictureSettings, PictureOutcome* outcome) {
    settings = pictureSettings;
    haveCurrent = true;
    settings.pquant = std::clamp(settings.pquant, 1, 31);
    if (!haveReference) settings.intra = true;
    lambda = settings.pquant;
    quant = settings.pquant;
    if (flags.macroblockQuantizer && !settings.intra && !settings.repeat) {
        // Once for each source: a picture may be coded several times.
        if (!flatnessMeasured) macroblockQuantizers.Measure(source.luma);
        flatnessMeasured = true;
        macroblockQuantizers.Choose(settings.pquant);
    } else {
        macroblockQuantizers.Clear();
    }
    transformSavings = 0;
    symbols.clear();
    std::fill(intraMb.begin(), intraMb.end(), uint8_t(settings.intra ? 1 : 0));
    std::fill(vectors.begin(), vectors.end(), MotionVector{});
    std::fill(blockVectors.begin(), blockVectors.end(), MotionVector{});
    outcome->fourVectorMacroblocks = 0;
    if (!settings.intra) halfSamples.Prepare(reference.luma, settings.rnd);
    range = MotionRange{};
    outcome->intraMacroblocks = 0;
    outcome->skippedMacroblocks = 0;
    outcome->codedMacroblocks = 0;
    outcome->motionError = 0;
    outcome->intraError = 0;
    if (settings.repeat && !settings.intra) {
        // Skipped macroblocks with nothing coded around them predict zero
        // motion: the reference itself.
        for (MacroblockRecord& record : records) {
            record.kind = MbKind::kSkipped;
            record.fourVectors = false;
        }
        // The aligned size is passed as the visible size, so Fill copies rows without repeating
        // samples; the borders come with Commit.
        for (PaddedPlane PaddedPicture::*plane : {&PaddedPicture::luma, &PaddedPicture::cb, &PaddedPicture::cr}) {
            const PaddedPlane& from = reference.*plane;
            (current.*plane).Fill(from.Row(0), from.Stride(), from.Width(), from.Height());
        }
        outcome->skippedMacroblocks = mbw * mbh;
        Serialize(outcome);
        return;
    }
    if (!settings.intra && flags.extendedMotion) ChooseMotionRange();
    outcome->motionRange = range.index;
    for (int mbY = 0; mbY < mbh; ++mbY) {
        for (int mbX = 0; mbX < mbw; ++mbX) {
            size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
            MacroblockRecord& record = records[mb];
            if (settings.intra) {
                CodeIntraMacroblock(mbX, mbY, false, record);
                ++outcome->intraMacroblocks;
                continue;
            }
            // Whether a macroblock is skipped is decided at the picture's
            // quantizer: a flat one that its prediction serves as well stays
            // skipped, rather than paying for its noise at the finer step.
            quant = settings.pquant;
            Predictor predictor = PredictMotion(mbX, mbY);
            // A skipped macroblock costs next to nothing: take it whenever
            // one of the predicted vectors leaves nothing worth coding.
            MotionVector skipCandidates[2] = {predictor.hybrid ? predictor.fromA : predictor.pred,
                                              predictor.hybrid ? predictor.fromC : predictor.pred};
            // At a quantizer of 8 this is 512, a mean luma difference of 2 per sample.
            int threshold = 64 * quant;
            bool skipped = false;
            MacroblockPrediction prediction;
            const uint8_t* src = source.luma.Row(16 * mbY) + 16 * mbX;
            intptr_t stride = source.luma.Stride();
            // What `prediction` holds: the search often ends on the vector
            // last tried here, whose prediction is then not formed again.
            MotionVector predicted;
            bool lumaPredicted = false, chromaPredicted = false;
            for (int k = 0; k < (predictor.hybrid ? 2 : 1) && !skipped; ++k) {
                // Chroma only for a candidate whose luma is close enough.
                PredictLuma(reference.luma, mbX, mbY, skipCandidates[k], settings.rnd, prediction.luma);
                predicted = skipCandidates[k];
                lumaPredicted = true;
                chromaPredicted = false;
                if (Sad16(src, stride, prediction.luma, 16) > threshold) continue;
                PredictChromaBlocks(mbX, mbY, skipCandidates[k], &prediction);
                chromaPredicted = true;
                if (!ResidualVanishes(mbX, mbY, prediction)) continue;
                // The kind is still checked after this call: with a hybrid predictor the
                // differential chosen as cheaper may be the other neighbour's, which need not be
                // zero, and then the macroblock is no skip and the loop goes on.
                CodeInterMacroblock(mbX, mbY, skipCandidates[k], predictor, prediction, true, record);
                skipped = record.kind == MbKind::kSkipped;
            }
            if (skipped) {
                ++outcome->skippedMacroblocks;
                continue;
            }
            // From here the macroblock may have its own step. lambda stays at the picture's
            // quantizer, so the search and the guesses below are unaffected.
            quant = macroblockQuantizers.QuantizerOf(mb, settings.pquant);
            int sad = 0;
            MotionVector mv = SearchMotion(mbX, mbY, predictor, &sad);
            // Intra when the block's own detail costs less than its residual.
            int total = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) total += src[y * stride + x];
            int mean = (total + 128) / 256;
            int deviation = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) deviation += std::abs(src[y * stride + x] - mean);
            ++outcome->codedMacroblocks;
            outcome->motionError += sad;
            outcome->intraError += deviation;
            // The 24 lambda charge intra coding for its extra bits, in the same units as the
            // vector's price.
            int intraGuess = deviation + 24 * lambda, interGuess = sad + MotionCost(mv, predictor);
            // Where neither guess is above one and a half times the other,
            // both are coded and priced (a wider window gained little on
            // camera footage for the time it took).
            bool close = settings.rdModeDecision && 3 * intraGuess > 2 * interGuess && 2 * intraGuess < 3 * interGuess;
            // With rdModeDecision, guesses of 1000 intra and 1400 inter are close (3000 > 2800 and
            // 2000 < 4200) and are priced in full; 1000 and 1600 are not (3000 < 3200), and intra
            // is taken at once.
            if (!close && intraGuess < interGuess) {
                CodeIntraMacroblock(mbX, mbY, true, record);
                ++outcome->intraMacroblocks;
                continue;
            }
            // The last skip candidate may have left luma without chroma, where its SAD was over
            // the threshold, hence the two flags.
            if (!lumaPredicted || predicted != mv)
                PredictLuma(reference.luma, mbX, mbY, mv, settings.rnd, prediction.luma);
            if (!chromaPredicted || predicted != mv) PredictChromaBlocks(mbX, mbY, mv, &prediction);
            CodeInterMacroblock(mbX, mbY, mv, predictor, prediction, false, record);
            if (close) {
                // The inter macroblock's symbols stay where they are in the
                // picture's list: its record, samples and vector are all
                // that intra coding overwrites.
                float interCost = CodedCost(mbX, mbY, record, predictor, mv);
                MacroblockRecord inter = record;
                uint8_t samples[6][64];
                CopyMacroblock(current, mbX, mbY, samples, true);
                CodeIntraMacroblock(mbX, mbY, true, record);
                float intraCost = CodedCost(mbX, mbY, record, predictor, mv);
                if (intraCost < interCost) {
                    ++outcome->intraMacroblocks;
                    continue;
                }
                record = inter;
                CopyMacroblock(current, mbX, mbY, samples, false);
                // Undoes what intra coding left outside the record: the flag, the vectors and the
                // DC levels. Neighbours would otherwise predict from an intra macroblock that the
                // stream does not contain.
                intraMb[mb] = 0;
                SetVectors(mb, mv, nullptr);
                for (int block = 0; block < 6; ++block) {
                    BlockPlace place = PlaceOf(block, mbX, mbY);
                    DcAt(place.plane, place.plane == 0 ? place.x / 8 : mbX, place.plane == 0 ? place.y / 8 : mbY) = 0;
                }
            }
            // Four vectors only where one leaves enough to gain.
            // Not with a quantizer per macroblock, whose field such a
            // macroblock would carry elsewhere, nor before B pictures, whose
            // direct prediction would take its vectors untried.
            if (settings.fourVectors && !flags.macroblockQuantizer && !flags.bPictures &&
                record.kind == MbKind::kInter && sad > kFourVectorSadPerLambda * lambda)
                TryFourVectors(mbX, mbY, mv, sad, predictor, record);
            if (record.fourVectors) ++outcome->fourVectorMacroblocks;
            if (record.kind == MbKind::kSkipped) ++outcome->skippedMacroblocks;
        }
    }
    // Filtering waits until the picture is coded, since CodedCost measures unfiltered samples in
    // current. Commit then makes the filtered picture the reference.
    if (flags.loopFilter) {
        for (size_t mb = 0; mb < records.size(); ++mb) {
            const MacroblockRecord& record = records[mb];
            filterInput[mb].intra = record.kind == MbKind::kIntra;
            filterInput[mb].coded = record.kind == MbKind::kSkipped ? 0 : record.cbp;
            for (int block = 0; block < 6; ++block) {
                BlockTransformCoding coding = record.blocks[block].coding;
                filterInput[mb].quarters[block] = CodedQuarters(coding);
                filterInput[mb].splits[block] = InnerEdgesOf(coding.transform);
            }
            filterInput[mb].mv = vectors[mb];
            filterInput[mb].fourVectors = record.fourVectors;
            for (int block = 0; block < 4; ++block)
                filterInput[mb].blockMv[block] =
                    blockVectors[(2 * (mb / size_t(mbw)) + size_t(block >> 1)) * size_t(2 * mbw) +
                                 2 * (mb % size_t(mbw)) + size_t(block & 1)];
        }
        LoopFilterPicture(current, mbw, mbh, settings.pquant, filterInput);
    }
    Serialize(outcome);
}

// Writes the picture from the records in two passes: the first tallies what each candidate table
// would cost, the second sends header and macroblocks with the cheapest. Records hold levels,
// differentials and patterns rather than codes, which is why the tables can wait until here.
void PictureCoder::Serialize(PictureOutcome* outcome) {
    int q = settings.pquant;
    int pqIndex = q;  // the explicit quantizer sends PQUANT itself
    // The AC table family, DC table, MV and pattern tables that cost the
    // fewest bits for this picture's symbols.
    EscapeFields costEscapes(q, macroblockQuantizers.Active());
    int lumaCost[3] = {0, 0, 0}, otherCost[3] = {0, 0, 0}, dcCost[2] = {0, 0};
    // Vector symbols run from 0 to 72: index - 1 without coefficients and 36 + index with them,
    // where the index goes up to 36 for intra.
    int mvFrequency[73] = {}, cbpFrequency[64] = {};
    bool smallerTransforms = false;
    int* blocksByTransform = outcome->blocksByTransform;
    std::fill(blocksByTransform, blocksByTransform + 4, 0);
    int codedInter = 0;
    outcome->finerMacroblocks = 0;
    outcome->finerIntraMacroblocks = 0;
    for (const MacroblockRecord& record : records) {
        if (record.kind == MbKind::kSkipped) continue;
        bool intra = record.kind == MbKind::kIntra;
        codedInter += !intra && record.cbp ? 1 : 0;
        // Inter macroblocks without coefficients send no quantizer.
        outcome->finerMacroblocks += (intra || record.cbp) && record.fineQuantizer ? 1 : 0;
        outcome->finerIntraMacroblocks += intra && record.fineQuantizer ? 1 : 0;
        for (int block = 0; block < 6 && !intra; ++block) {
            if (!((record.cbp >> (5 - block)) & 1)) continue;
            BlockTransform transform = record.blocks[block].coding.transform;
            smallerTransforms = smallerTransforms || transform != BlockTransform::k8x8;
            ++blocksByTransform[int(transform)];
        }
        for (int block = 0; block < 6; ++block) {
            const BlockRecord& b = record.blocks[block];
            if (intra)
                for (int t = 0; t < 2; ++t)
                    dcCost[t] += CoefficientCoder::DcBits(t, block >= 4, b.dcDiff, QuantizerOf(record));
            if (b.symbolCount == 0) continue;
            int sets[3];
            for (int t = 0; t < 3; ++t) sets[t] = IntraCodingSet(t, pqIndex) + ((intra && block < 4) ? 0 : 1);
            CoefficientCoder::SymbolBitsInSets(sets, &symbols[b.firstSymbol], b.symbolCount, costEscapes,
                                               intra && block < 4 ? lumaCost : otherCost);
        }
        if (!settings.intra && record.fourVectors) {
            uint8_t sent = FourVectorPattern(record);
            for (int block = 0; block < 4; ++block) {
                if (!((sent >> (5 - block)) & 1)) continue;
                int index = MvIndex(record.blockDiff[block]);
                ++mvFrequency[(record.cbp >> (5 - block)) & 1 ? 36 + index : index - 1];
            }
            ++cbpFrequency[sent];
        } else if (!settings.intra) {
            int index = intra ? kMvIntraIndex : MvIndex(record.diff);
            // An empty pattern with a zero differential would give -1 here, but such a macroblock
            // is marked skipped and left out above.
            ++mvFrequency[record.cbp ? 36 + index : index - 1];
            if (record.cbp) ++cbpFrequency[record.cbp];
        }
    }
    // Weighs the bits that smaller transforms saved against the cost of their syntax over the
    // inter macroblocks with coefficients. The result takes effect through Commit, from the next
    // picture on.
    smallerTransformsPayNext = transformSavings > double(codedInter * EightByEightMacroblockBits(q));
    auto cheapest = [](const int* cost, int count) { return int(std::min_element(cost, cost + count) - cost); };
    int lumaTable = cheapest(lumaCost, 3);
    int otherTable = cheapest(otherCost, 3);
    int dcTable = cheapest(dcCost, 2);
    int combinedCost[3];
    for (int t = 0; t < 3; ++t) combinedCost[t] = lumaCost[t] + otherCost[t];
    int acTable = settings.intra ? otherTable : cheapest(combinedCost, 3);
    int mvTable = 0, cbpTable = 0;
    if (!settings.intra) {
        int mvCost[4] = {}, cbpCost[4] = {};
        for (int t = 0; t < 4; ++t) {
            // Extra and escape bits are the same in each table, so the symbol lengths alone are
            // enough to rank them.
            for (int s = 0; s < 73; ++s) mvCost[t] += mvFrequency[s] * kMvDiffLength[t][s];
            for (int s = 0; s < 64; ++s) cbpCost[t] += cbpFrequency[s] * kPCbpLength[t][s];
        }
        mvTable = cheapest(mvCost, 4);
        cbpTable = cheapest(cbpCost, 4);
    }

    // The fields follow in the order the decoder parses them, some present only under conditions.
    // A field added or moved here shifts the meaning of the bits after it.
    BitWriter out;
    out.Put(uint32_t(settings.frameCounter & 3), 2);
    out.PutBit(!settings.intra);
    if (settings.intra && flags.bPictures) out.PutBit(true);  // I, not B
    if (settings.intra) out.Put(0, 7);                        // buffer fullness, unused
    out.Put(uint32_t(pqIndex), 5);
    if (pqIndex <= 8) out.PutBit(false);  // no half step
    if (flags.explicitQuantizer) out.PutBit(settings.uniform);
    if (flags.extendedMotion) {
        // MVRANGE, in every picture: "0", "10", "110", "111".
        static const uint8_t kCode[4] = {0, 2, 6, 7}, kLength[4] = {1, 2, 3, 3};
        out.Put(kCode[range.index], kLength[range.index]);
    }
    if (!settings.intra) {
        std::vector<uint8_t> fourVectors(records.size());
        // Picks the vector mode and decides whether the plane of four-vector flags is sent. The
        // mode's code changes with the quantizer: up to 12, one vector is "1" and mixed "01";
        // above it they are "01" and "0000".
        bool mixed = false;
        for (size_t i = 0; i < records.size(); ++i) {
            fourVectors[i] = records[i].fourVectors ? 1 : 0;
            mixed = mixed || records[i].fourVectors;
        }
        // Quarter-sample bicubic: one vector per macroblock, or one or four.
        if (mixed)
            out.Put(q <= 12 ? 1 : 0, q <= 12 ? 2 : 4);
        else if (q <= 12)
            out.PutBit(true);
        else
            out.Put(1, 2);
        if (mixed) WriteBitplane(out, fourVectors, mbw, mbh);
        std::vector<uint8_t> skips(records.size());
        for (size_t i = 0; i < records.size(); ++i) skips[i] = records[i].kind == MbKind::kSkipped ? 1 : 0;
        // Skips are sent here for the whole picture, so the macroblock loop writes no flag for
        // them.
        WriteBitplane(out, skips, mbw, mbh);
        out.Put(uint32_t(mvTable), 2);
        out.Put(uint32_t(cbpTable), 2);
        if (flags.macroblockQuantizer) macroblockQuantizers.WriteHeader(out);
        if (flags.variableTransform) {
            // 8x8 for the whole picture unless a block took another transform.
            out.PutBit(!smallerTransforms);
            if (!smallerTransforms) out.Put(0, 2);
        }
        PutT012(out, acTable);
    } else {
        PutT012(out, otherTable);
        PutT012(out, lumaTable);
    }
    out.PutBit(dcTable != 0);

    // A new object rather than costEscapes, so that writing starts from the state that pricing
    // started from.
    EscapeFields escapes(q, macroblockQuantizers.Active());
    int intraLumaSet = IntraCodingSet(settings.intra ? lumaTable : acTable, pqIndex);
    int otherSet = IntraCodingSet(settings.intra ? otherTable : acTable, pqIndex) + 1;
    // A block goes out as its DC where intra, its transform where the macroblock has that syntax,
    // then its symbols. Uncoded blocks have a count of 0 and write none.
    auto writeBlocks = [&](const MacroblockRecord& record, bool intra, const MacroblockTransformSyntax* syntax) {
        for (int block = 0; block < 6; ++block) {
            const BlockRecord& b = record.blocks[block];
            if (intra) CoefficientCoder::WriteDc(out, dcTable, block >= 4, b.dcDiff, QuantizerOf(record));
            if (syntax && ((record.cbp >> (5 - block)) & 1)) syntax->WriteBlock(out, block);
            int set = (intra && block < 4) ? intraLumaSet : otherSet;
            for (uint32_t i = 0; i < b.symbolCount; ++i)
                CoefficientCoder::WriteSymbol(out, set, symbols[b.firstSymbol + i], escapes);
        }
    };
    for (const MacroblockRecord& record : records) {
        if (settings.intra) {
            out.Put(kIntraCbpCode[record.cbpSymbol], kIntraCbpLength[record.cbpSymbol]);
            out.PutBit(record.acPred);
            writeBlocks(record, true, nullptr);
            continue;
        }
        if (record.fourVectors) {
            // The pattern first; a luma block whose bit is set sends its
            // vector (whose symbol says whether it has coefficients), every
            // block its HYBRIDPRED where one is due.
            uint8_t sent = record.kind == MbKind::kSkipped ? 0 : FourVectorPattern(record);
            // A skipped four-vector macroblock sends no pattern, but the loop below still writes
            // its hybrid bits.
            if (record.kind != MbKind::kSkipped) out.Put(kPCbpCode[cbpTable][sent], kPCbpLength[cbpTable][sent]);
            for (int block = 0; block < 4; ++block) {
                if ((sent >> (5 - block)) & 1)
                    WriteMvData(out, mvTable, record.blockDiff[block], (record.cbp >> (5 - block)) & 1, false, range);
                if ((record.blockHybridSent >> block) & 1) out.PutBit((record.blockHybridFromA >> block) & 1);
            }
            if (record.kind == MbKind::kSkipped) continue;
        } else if (record.kind == MbKind::kSkipped) {
            if (record.hybridSent) out.PutBit(record.hybridFromA);
            continue;
        }
        bool intra = record.kind == MbKind::kIntra;
        if (!record.fourVectors) {
            // The symbol tells the decoder whether a pattern follows, so the coefficient flag has
            // to agree with record.cbp.
            WriteMvData(out, mvTable, record.diff, record.cbp != 0, intra, range);
            if (!intra && record.hybridSent) out.PutBit(record.hybridFromA);
            // The quantizer follows the pattern, or comes first without one.
            auto putQuantizer = [&] {
                if (macroblockQuantizers.Active()) out.PutBit(record.fineQuantizer);
            };
            if (intra && !record.cbp) putQuantizer();
            if (intra) out.PutBit(false);  // no AC prediction
            if (record.cbp) {
                out.Put(kPCbpCode[cbpTable][record.cbp], kPCbpLength[cbpTable][record.cbp]);
                putQuantizer();
            }
        }
        // Transform syntax goes out just where the header's flag announced it, so this condition
        // has to keep using the same smallerTransforms.
        if (smallerTransforms && !intra && record.cbp) {
            BlockTransformCoding codings[6];
            for (int block = 0; block < 6; ++block) codings[block] = record.blocks[block].coding;
            MacroblockTransformSyntax syntax(codings, record.cbp, q);
            syntax.WriteMacroblock(out);
            writeBlocks(record, intra, &syntax);
            continue;
        }
        writeBlocks(record, intra, nullptr);
    }
    // The decoder wants a few spare bits after the last macroblock.
    out.Put(0, 8);
    outcome->bytes = out.TakeBytes();
}

}  // namespace vc1
