/*
 * Codes a VC-1 B picture that lies halfway between two reference pictures. Code visits the
 * macroblocks in raster order; for each one CodeMacroblock picks a prediction mode and vectors,
 * codes the residual and reconstructs the result, leaving its decisions in the owner's records and
 * in choices. Only then does Serialize write the bits, since the tables and the bitplanes at the
 * head of the picture depend on every macroblock. The vectors kept in forward and backward feed
 * the prediction of later neighbours, so the order of the visits matters.
 */
#include "b_picture_coder.h"

#include <algorithm>
#include <cstdlib>

#include "bitplane_coder.h"
#include "coefficient_coder.h"
#include "motion_vector_code.h"
#include "rd_quantizer.h"
#include "vc1_tables.h"
#include "whole_sample_descent.h"

namespace vc1 {

namespace {

// BFRACTION 1/2, in 256ths.
const int kFraction = 128;

// The co-located vector of the next reference scaled to this picture's
// distance from the reference before (forward) or after (backward).
int Scale(int value, bool backward) {
    // With 128 as the fraction, forward takes half the vector and backward minus half, and halves
    // round up: 5 gives (640 + 128) >> 8 = 3 forward and (-640 + 128) >> 8 = -2 backward.
    int n = backward ? kFraction - 256 : kFraction;
    return (value * n + 128) >> 8;
}

// For 3, 9, 5: the smaller of the first two is 3, the larger 9 is cut to 5, and the larger of 3
// and 5 is the median, 5.
int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// BMVTYPE: with the picture nearer neither reference, backward "0",
// forward "10", both "11".
int ModeSymbol(BPictureCoder::Mode mode) {
    // Direct has no symbol of its own and would fall in with interpolated, so callers must leave
    // it out; the direct plane already tells the decoder.
    return mode == BPictureCoder::Mode::kBackward ? 0 : mode == BPictureCoder::Mode::kForward ? 1 : 2;
}
// Must agree with the lengths PutModeSymbol writes, as the mode decision is priced with it.
int ModeSymbolBits(BPictureCoder::Mode mode) { return mode == BPictureCoder::Mode::kBackward ? 1 : 2; }

void PutModeSymbol(BitWriter& out, BPictureCoder::Mode mode) {
    int symbol = ModeSymbol(mode);
    if (symbol == 0)
        out.PutBit(false);
    else
        out.Put(symbol == 1 ? 2 : 3, 2);
}

// False for direct although that mode draws on both pictures: these two tell which differentials
// are sent, not which references are read.
bool UsesForward(BPictureCoder::Mode mode) {
    return mode == BPictureCoder::Mode::kForward || mode == BPictureCoder::Mode::kInterpolated;
}
bool UsesBackward(BPictureCoder::Mode mode) {
    return mode == BPictureCoder::Mode::kBackward || mode == BPictureCoder::Mode::kInterpolated;
}

// Both predictions averaged, rounding up, as the decoder adds the second.
void Average(uint8_t* into, const uint8_t* other, int count) {
    // The sum is taken as int, so it cannot wrap: 3 and 4 give 8 >> 1 = 4.
    for (int i = 0; i < count; ++i) into[i] = uint8_t((into[i] + other[i] + 1) >> 1);
}

}  // namespace

BPictureCoder::BPictureCoder(PictureCoder& owner) : coder(owner), mbw(owner.mbw), mbh(owner.mbh) {}

// Predicts a vector from neighbours already coded in the same direction: the median of above,
// above right and left, or just the left one in the top row. The differential that is sent is
// taken against this, so it has to match the decoder's result exactly.
MotionVector BPictureCoder::Predict(const std::vector<MotionVector>& field, int mbX, int mbY) const {
    size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
    MotionVector p;
    if (mbY > 0) {
        MotionVector a = field[mb - size_t(mbw)];
        if (mbw == 1) {
            p = a;
        } else {
            // The last column has nothing above right and takes above left instead; adding
            // size_t(-1) wraps round to a step back by one.
            MotionVector b = field[mb - size_t(mbw) + (mbX == mbw - 1 ? size_t(-1) : size_t(1))];
            // In the first column the left neighbour counts as a zero vector in the median.
            MotionVector c = mbX > 0 ? field[mb - 1] : MotionVector{};
            p = MotionVector{Median(a.x, b.x, c.x), Median(a.y, b.y, c.y)};
        }
    } else if (mbX > 0) {
        p = field[mb - 1];
    }
    // The decoder pulls a B picture's predictors back in half the units
    // that it pulls a P picture's: at most 7 samples outside.
    int qx = 32 * mbX, qy = 32 * mbY;
    // A macroblock counts as 32 units here, while the vector is added unscaled.
    int limitX = 32 * mbw - 4, limitY = 32 * mbh - 4;
    // For example mbX 2 and p.x -100: 64 - 100 = -36 lies below -28, so p.x becomes -28 - 64 =
    // -92.
    if (qx + p.x < -28) p.x = -28 - qx;
    if (qy + p.y < -28) p.y = -28 - qy;
    if (qx + p.x > limitX) p.x = limitX - qx;
    if (qy + p.y > limitY) p.y = limitY - qy;
    return p;
}

int BPictureCoder::LumaSad(int mbX, int mbY, const uint8_t* prediction) const {
    return Sad16(coder.source.luma.Row(16 * mbY) + 16 * mbX, coder.source.luma.Stride(), prediction, 16);
}

// Builds the prediction for one mode in out. Direct and interpolated are formed alike, as the
// average of both references, and differ only in the vectors passed in. Without chroma only the
// luma samples are valid afterwards, which is enough for LumaSad.
void BPictureCoder::Form(Mode mode, int mbX, int mbY, MotionVector forwardMv, MotionVector backwardMv, bool chroma,
                         Prediction* out) const {
    const int rnd = coder.settings.rnd;
    const PaddedPicture& before = coder.previous;
    const PaddedPicture& after = coder.reference;
    bool both = mode == Mode::kDirect || mode == Mode::kInterpolated;
    // A single-reference mode is complete after this first prediction; for the two-reference modes
    // it is the forward half.
    const PaddedPicture& first = mode == Mode::kBackward ? after : before;
    MotionVector firstMv = mode == Mode::kBackward ? backwardMv : forwardMv;
    PredictLuma(first.luma, mbX, mbY, firstMv, rnd, out->luma);
    Prediction second;
    if (both) {
        PredictLuma(after.luma, mbX, mbY, backwardMv, rnd, second.luma);
        Average(out->luma, second.luma, 256);
    }
    if (!chroma) return;
    MotionVector chromaMv = ChromaVector(firstMv);
    PredictChroma(first.cb, mbX, mbY, chromaMv, rnd, out->cb);
    PredictChroma(first.cr, mbX, mbY, chromaMv, rnd, out->cr);
    if (both) {
        // ChromaVector gets its second argument only for the backward half of an averaged pair; a
        // backward prediction on its own goes through the plain call above.
        MotionVector backwardChroma = ChromaVector(backwardMv, true);
        PredictChroma(after.cb, mbX, mbY, backwardChroma, rnd, second.cb);
        PredictChroma(after.cr, mbX, mbY, backwardChroma, rnd, second.cr);
        Average(out->cb, second.cb, 64);
        Average(out->cr, second.cr, 64);
    }
}

// Finds a vector for one reference by weighing SAD against the cost of the differential: first the
// given starts, then whole samples, then the quarter samples around the winner. The return value
// is the cheapest vector seen, and bestSad holds its SAD without the vector's cost, so that
// CodeMacroblock can add its own mode costs.
MotionVector BPictureCoder::Search(bool fromAfter, int mbX, int mbY, MotionVector predicted, const MotionVector* starts,
                                   int startCount, int* bestSad) const {
    const PaddedPlane& reference = fromAfter ? coder.reference.luma : coder.previous.luma;
    const int lambda = coder.lambda;
    const uint8_t* src = coder.source.luma.Row(16 * mbY) + 16 * mbX;
    const intptr_t srcStride = coder.source.luma.Stride();
    auto bits = [&](MotionVector mv) { return lambda * MvBits(Differential(mv, predicted), 0, true); };
    // The vector must lie in the coded range, whose upper end is excluded, and the block may start
    // at most 16 samples outside the picture. The shift rounds down, so -3 counts as whole sample
    // -1.
    auto inRange = [&](MotionVector mv) {
        int ix = 16 * mbX + (mv.x >> 2), iy = 16 * mbY + (mv.y >> 2);
        return mv.x >= -kRangeX && mv.x < kRangeX && mv.y >= -kRangeY && mv.y < kRangeY && ix >= -16 &&
               ix <= 16 * mbw && iy >= -16 && iy <= 16 * mbh;
    };
    uint8_t samples[256];
    auto exactCost = [&](MotionVector mv, int* sad) {
        PredictLuma(reference, mbX, mbY, mv, coder.settings.rnd, samples);
        *sad = Sad16(src, srcStride, samples, 16);
        return *sad + bits(mv);
    };
    MotionVector best;
    int sad = 0;
    // The zero vector is costed first and without a range test, so there is a result even when
    // every start is turned down.
    int bestCost = exactCost(best, bestSad);
    for (int k = 0; k < startCount; ++k) {
        if (starts[k] == best || !inRange(starts[k])) continue;
        int cost = exactCost(starts[k], &sad);
        if (cost < bestCost) {
            bestCost = cost;
            best = starts[k];
            *bestSad = sad;
        }
    }
    // Whole samples from the best start, where the decoder's clip leaves
    // positions untouched.
    int minX = std::max(-16 - 16 * mbX, -kRangeX / 4), maxX = std::min(16 * mbw - 16 * mbX, (kRangeX - 1) / 4);
    // Two limits at once: 16 samples beyond the picture and the vector range. The 1 taken off
    // keeps four times the upper bound below kRangeY.
    int minY = std::max(-16 - 16 * mbY, -kRangeY / 4), maxY = std::min(16 * mbh - 16 * mbY, (kRangeY - 1) / 4);
    // Whole positions are read straight from the reference plane without filtering, so its padding
    // has to cover blocks lying fully outside the picture edge.
    auto wholeCost = [&](int px, int py, int* wholeSad) {
        *wholeSad = Sad16(src, srcStride, reference.Row(16 * mbY + py) + 16 * mbX + px, reference.Stride());
        return *wholeSad + bits(MotionVector{4 * px, 4 * py});
    };
    // A start between samples is rounded down and clamped, so this is a new position and needs a
    // cost of its own.
    int x = std::clamp(best.x >> 2, minX, maxX), y = std::clamp(best.y >> 2, minY, maxY);
    int wholeSad = 0;
    int whole = wholeCost(x, y, &wholeSad);
    DescendWholeSamples({4, 2, 1}, 8, WholeSampleArea{minX, maxX, minY, maxY}, &x, &y, &whole, &wholeSad, wholeCost);
    // Strictly cheaper only: a start on a quarter sample survives when the whole-sample walk finds
    // nothing better.
    if (whole < bestCost) {
        bestCost = whole;
        best = MotionVector{4 * x, 4 * y};
        *bestSad = wholeSad;
    }
    // Quarter samples around it, through the decoder's filters.
    for (int step : {1}) {
        // The centre stays fixed while best may change inside the loops, so just the eight
        // neighbours of the starting point are tried.
        MotionVector center = best;
        for (int dy = -step; dy <= step; dy += step) {
            for (int dx = -step; dx <= step; dx += step) {
                MotionVector c{center.x + dx, center.y + dy};
                if ((dx == 0 && dy == 0) || !inRange(c)) continue;
                int cost = exactCost(c, &sad);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = c;
                    *bestSad = sad;
                }
            }
        }
    }
    return best;
}

// Estimates the side information of a mode for the cost comparison. Direct pays no vector and no
// mode symbol; interpolated pays for both differentials, so it must save more SAD to win.
int BPictureCoder::ModeBits(Mode mode, MotionVector forwardDiff, MotionVector backwardDiff) const {
    switch (mode) {
        case Mode::kDirect: return 1;
        case Mode::kForward: return MvBits(forwardDiff, 0, true) + ModeSymbolBits(mode);
        case Mode::kBackward: return MvBits(backwardDiff, 0, true) + ModeSymbolBits(mode);
        case Mode::kInterpolated:
            return MvBits(forwardDiff, 0, true) + MvBits(backwardDiff, 0, true) + ModeSymbolBits(mode);
    }
    return 0;
}

// Decides and codes one macroblock. The direct prediction is tried first because it sends no
// vectors; if its residual vanishes the work ends there, and if its error is small the searches
// are left out. Otherwise the cheapest of the four modes is taken. Both paths store vectors in
// forward and backward for the neighbours that follow.
void BPictureCoder::CodeMacroblock(int mbX, int mbY, PictureOutcome* outcome) {
    const size_t mb = size_t(mbY) * size_t(mbw) + size_t(mbX);
    const int lambda = coder.lambda;
    PictureCoder::MacroblockRecord& record = coder.records[mb];
    Choice& choice = choices[mb];
    // The direct vectors, pulled back as the decoder pulls a P picture's.
    const MotionVector colocated = coder.previousVectors[mb];
    auto pullBack = [&](MotionVector v) {
        // Here a macroblock is 64 quarter samples, so -60 lets the block start up to 15 samples
        // outside. At mbX 0 a vector of -70 becomes -60.
        return MotionVector{std::clamp(v.x, -60 - 64 * mbX, 64 * mbw - 4 - 64 * mbX),
                            std::clamp(v.y, -60 - 64 * mbY, 64 * mbh - 4 - 64 * mbY)};
    };
    const MotionVector directForward = pullBack(MotionVector{Scale(colocated.x, false), Scale(colocated.y, false)});
    const MotionVector directBackward = pullBack(MotionVector{Scale(colocated.x, true), Scale(colocated.y, true)});
    const MotionVector forwardPredicted = Predict(forward, mbX, mbY);
    const MotionVector backwardPredicted = Predict(backward, mbX, mbY);

    Prediction prediction;
    // Luma alone will do for the SAD; chroma is added only if the macroblock looks like a skip.
    Form(Mode::kDirect, mbX, mbY, directForward, directBackward, false, &prediction);
    const int directSad = LumaSad(mbX, mbY, prediction.luma);
    int16_t reconstructed[6][64];
    float saving[6] = {};
    // Direct and nothing to code: two bits in the planes. A B picture with
    // no room for anything is all of these: the mean of its references.
    if (coder.settings.repeat || directSad <= 64 * coder.settings.pquant) {
        // Getting here without repeat means an average error of at most a quarter of pquant per
        // sample: with pquant 4 the limit is 256 over 256 samples.
        Form(Mode::kDirect, mbX, mbY, directForward, directBackward, true, &prediction);
        if (coder.settings.repeat || coder.ResidualVanishes(mbX, mbY, prediction)) {
            record = PictureCoder::MacroblockRecord{};
            record.kind = PictureCoder::MbKind::kSkipped;
            coder.CodeResidualBlocks(mbX, mbY, prediction, true, record, reconstructed, saving);
            coder.ReconstructInter(mbX, mbY, prediction, reconstructed, record);
            // The mode is left at its default, which has to be direct, since Serialize fills the
            // direct plane from it.
            choice = Choice{};
            choice.skipped = true;
            // Nothing is sent for these vectors, yet later macroblocks are predicted from them.
            forward[mb] = directForward;
            backward[mb] = directBackward;
            ++outcome->skippedMacroblocks;
            ++outcome->macroblocksByMode[int(Mode::kDirect)];
            return;
        }
    }

    // Direct and close to nothing left: not worth the searches.
    const bool search = directSad > 80 * coder.settings.pquant;
    int forwardSad = 0, backwardSad = 0;
    // The neighbours' prediction is cheap to send and the direct vector follows the co-located
    // motion, so both are tried as starts.
    const MotionVector forwardStarts[2] = {forwardPredicted, directForward};
    const MotionVector backwardStarts[2] = {backwardPredicted, directBackward};
    const MotionVector forwardMv = search ? Search(false, mbX, mbY, forwardPredicted, forwardStarts, 2, &forwardSad)
                                          : directForward;
    const MotionVector backwardMv = search ? Search(true, mbX, mbY, backwardPredicted, backwardStarts, 2, &backwardSad)
                                           : directBackward;
    const MotionVector forwardDiff = Differential(forwardMv, forwardPredicted);
    const MotionVector backwardDiff = Differential(backwardMv, backwardPredicted);
    int bothSad = 0;
    if (search) {
        // The two vectors were found separately and are only averaged here; no joint search
        // follows.
        Form(Mode::kInterpolated, mbX, mbY, forwardMv, backwardMv, false, &prediction);
        bothSad = LumaSad(mbX, mbY, prediction.luma);
    }
    // Indexed by the value of Mode, so the order must stay direct, forward, backward,
    // interpolated.
    const int sads[4] = {directSad, forwardSad, backwardSad, bothSad};
    Mode mode = Mode::kDirect;
    int best = 0;
    for (Mode m : {Mode::kDirect, Mode::kForward, Mode::kBackward, Mode::kInterpolated}) {
        int cost = sads[int(m)] + lambda * ModeBits(m, forwardDiff, backwardDiff);
        // Direct always sets the first cost. Without a search the other SADs are still 0 and would
        // win, hence the test. With lambda 4, direct at SAD 900 costs 904 and beats forward at SAD
        // 880 with 7 bits, which costs 908.
        if (m == Mode::kDirect || (search && cost < best)) {
            best = cost;
            mode = m;
        }
    }
    ++outcome->codedMacroblocks;
    ++outcome->macroblocksByMode[int(mode)];
    outcome->motionError += sads[int(mode)];

    // A direction the mode does not use gets the direct vector. Form ignores it, but it is stored
    // below and enters the prediction of later macroblocks.
    const MotionVector mvF = mode == Mode::kDirect || mode == Mode::kBackward ? directForward : forwardMv;
    const MotionVector mvB = mode == Mode::kDirect || mode == Mode::kForward ? directBackward : backwardMv;
    // Formed anew: prediction still holds the last candidate tried, and without chroma.
    Form(mode, mbX, mbY, mvF, mvB, true, &prediction);
    record = PictureCoder::MacroblockRecord{};
    record.kind = PictureCoder::MbKind::kInter;
    coder.CodeResidualBlocks(mbX, mbY, prediction, false, record, reconstructed, saving);
    if (coder.settings.rdQuantization && record.cbp) {
        // A block is worth its levels and the pattern bits it adds; without
        // any, the macroblock still sends its mode.
        float lambdaRd = RdLambda(coder.settings.pquant);
        for (int block = 0; block < 6; ++block) {
            // Block 0 is the top bit of the six-bit pattern (32) and block 5 the lowest (1).
            uint8_t bit = uint8_t(1 << (5 - block));
            if (!(record.cbp & bit)) continue;
            uint8_t without = uint8_t(record.cbp & ~bit);
            // Table 0 serves as an estimate, as the picture's table is chosen later in Serialize.
            // For the last block left, the whole pattern code counts as saved.
            int bits = int(kPCbpLength[0][record.cbp]) - (without ? int(kPCbpLength[0][without]) : 0);
            // If the pattern shrinks from 9 bits to 6 and lambdaRd is 3, a block saving less than
            // 9 is dropped. Later blocks are judged against the reduced pattern.
            if (saving[block] < lambdaRd * float(bits)) record.cbp = without;
        }
    }
    // Has to follow the pruning, so that the picture is rebuilt from the blocks that are really
    // sent.
    coder.ReconstructInter(mbX, mbY, prediction, reconstructed, record);
    forward[mb] = mvF;
    backward[mb] = mvB;
    choice = Choice{};
    choice.mode = mode;
    // Differentials the mode does not send stay zero, which the skip test below relies on.
    if (UsesForward(mode)) choice.forwardDiff = forwardDiff;
    if (UsesBackward(mode)) choice.backwardDiff = backwardDiff;
    // Not only direct macroblocks can be skipped: with zero differentials and no pattern, another
    // mode sends its mode symbol and nothing else.
    choice.skipped = record.cbp == 0 && choice.forwardDiff == MotionVector{} && choice.backwardDiff == MotionVector{};
    if (choice.skipped) {
        record.kind = PictureCoder::MbKind::kSkipped;
        ++outcome->skippedMacroblocks;
    }
}

// Codes the whole picture and fills outcome. The vector fields and choices start afresh, so
// nothing carries over from an earlier picture.
void BPictureCoder::Code(PictureOutcome* outcome) {
    const size_t count = size_t(mbw) * size_t(mbh);
    forward.assign(count, MotionVector{});
    backward.assign(count, MotionVector{});
    choices.assign(count, Choice{});
    outcome->intraMacroblocks = 0;
    outcome->skippedMacroblocks = 0;
    outcome->codedMacroblocks = 0;
    outcome->motionError = 0;
    outcome->intraError = 0;
    std::fill(outcome->macroblocksByMode, outcome->macroblocksByMode + 4, 0);
    // Left to right and top to bottom, because Predict reads the left neighbour and the row above.
    for (int mbY = 0; mbY < mbh; ++mbY)
        for (int mbX = 0; mbX < mbw; ++mbX) CodeMacroblock(mbX, mbY, outcome);
    if (coder.flags.loopFilter) {
        // The decoder filters a B picture as it filters an I picture: every
        // block edge.
        for (FilteredMacroblock& filtered : coder.filterInput) filtered = FilteredMacroblock{};
        for (FilteredMacroblock& filtered : coder.filterInput) filtered.intra = true;
        LoopFilterPicture(coder.current, mbw, mbh, coder.settings.pquant, coder.filterInput);
    }
    Serialize(outcome);
}

// Writes the picture in two passes over the same records. The first counts the symbols to find the
// cheapest tables; the second writes them after the header. Both must treat skips, modes and
// patterns alike, or the tables would be chosen for symbols that are never sent.
void BPictureCoder::Serialize(PictureOutcome* outcome) {
    const int q = coder.settings.pquant;
    const std::vector<PictureCoder::MacroblockRecord>& records = coder.records;
    const std::vector<RunLevel>& symbols = coder.symbols;
    // The tables that cost the fewest bits for this picture's symbols.
    EscapeFields costEscapes(q);
    int acCost[3] = {0, 0, 0};
    int mvFrequency[73] = {}, cbpFrequency[64] = {};
    bool smallerTransforms = false;
    int* blocksByTransform = outcome->blocksByTransform;
    std::fill(blocksByTransform, blocksByTransform + 4, 0);
    for (size_t mb = 0; mb < records.size(); ++mb) {
        const PictureCoder::MacroblockRecord& record = records[mb];
        const Choice& choice = choices[mb];
        if (choice.skipped) continue;
        for (int block = 0; block < 6; ++block) {
            if (!((record.cbp >> (5 - block)) & 1)) continue;
            const PictureCoder::BlockRecord& b = record.blocks[block];
            smallerTransforms = smallerTransforms || b.coding.transform != BlockTransform::k8x8;
            ++blocksByTransform[int(b.coding.transform)];
            int sets[3];
            // The same mapping from table and quantizer to coding set as the one used for writing,
            // so that the costs fit the symbols written.
            for (int t = 0; t < 3; ++t) sets[t] = IntraCodingSet(t, q) + 1;
            CoefficientCoder::SymbolBitsInSets(sets, &symbols[b.firstSymbol], b.symbolCount, costEscapes, acCost);
        }
        // An empty pattern has no code of its own: the flag in the vector symbol, or the skip
        // plane, tells the decoder.
        if (record.cbp) ++cbpFrequency[record.cbp];
        if (choice.mode == Mode::kDirect) continue;
        const bool coded = record.cbp != 0;
        if (choice.mode == Mode::kInterpolated) {
            // Each vector symbol also says whether anything follows. With no pattern and a zero
            // forward differential, only the backward one is counted, flagged as the last.
            const bool second = coded || choice.forwardDiff != MotionVector{};
            ++mvFrequency[MvSymbol(MvIndex(choice.backwardDiff), second)];
            if (second) ++mvFrequency[MvSymbol(MvIndex(choice.forwardDiff), coded)];
        } else {
            MotionVector d = choice.mode == Mode::kForward ? choice.forwardDiff : choice.backwardDiff;
            ++mvFrequency[MvSymbol(MvIndex(d), coded)];
        }
    }
    // A tie goes to the lowest index, so a picture with no symbols at all uses table 0.
    auto cheapest = [](const int* cost, int n) { return int(std::min_element(cost, cost + n) - cost); };
    const int acTable = cheapest(acCost, 3);
    int mvCost[4] = {}, cbpCost[4] = {};
    for (int t = 0; t < 4; ++t) {
        for (int s = 0; s < 73; ++s) mvCost[t] += mvFrequency[s] * kMvDiffLength[t][s];
        for (int s = 0; s < 64; ++s) cbpCost[t] += cbpFrequency[s] * kPCbpLength[t][s];
    }
    const int mvTable = cheapest(mvCost, 4);
    const int cbpTable = cheapest(cbpCost, 4);

    BitWriter out;
    out.Put(uint32_t(coder.settings.frameCounter & 3), 2);
    out.Put(0, 2);  // B
    out.Put(0, 3);  // BFRACTION 1/2
    out.Put(uint32_t(q), 5);
    if (q <= 8) out.PutBit(false);  // no half step
    if (coder.flags.explicitQuantizer) out.PutBit(coder.settings.uniform);
    out.PutBit(true);  // one vector per macroblock, quarter-sample bicubic
    // One entry per macroblock in raster order; both planes go out ahead of the macroblock data.
    std::vector<uint8_t> direct(records.size()), skipped(records.size());
    for (size_t mb = 0; mb < records.size(); ++mb) {
        direct[mb] = choices[mb].mode == Mode::kDirect ? 1 : 0;
        skipped[mb] = choices[mb].skipped ? 1 : 0;
    }
    WriteBitplane(out, direct, mbw, mbh);
    WriteBitplane(out, skipped, mbw, mbh);
    out.Put(uint32_t(mvTable), 2);
    out.Put(uint32_t(cbpTable), 2);
    if (coder.flags.macroblockQuantizer) out.PutBit(false);  // DQUANTFRM: the picture's quantizer throughout
    if (coder.flags.variableTransform) {
        // A set bit means one transform for the whole picture, which is then named; a clear bit
        // leaves the choice to the macroblocks and blocks below.
        out.PutBit(!smallerTransforms);
        if (!smallerTransforms) out.Put(0, 2);  // 8x8 for the whole picture
    }
    if (acTable == 0)
        out.PutBit(false);
    else
        out.Put(acTable == 1 ? 2 : 3, 2);
    out.PutBit(false);  // DC table: no intra blocks

    // Writing starts with an EscapeFields of its own, as the other one has been through the
    // costing pass.
    EscapeFields escapes(q);
    const int set = IntraCodingSet(acTable, q) + 1;
    for (size_t mb = 0; mb < records.size(); ++mb) {
        const PictureCoder::MacroblockRecord& record = records[mb];
        const Choice& choice = choices[mb];
        if (choice.skipped) {
            // The planes already say skipped and not direct, so only the choice of reference is
            // left to send.
            if (choice.mode != Mode::kDirect) PutModeSymbol(out, choice.mode);
            continue;
        }
        const bool coded = record.cbp != 0;
        if (choice.mode == Mode::kInterpolated) {
            // The backward differential first; the forward one follows only
            // where it, or the pattern, has something to say.
            const bool second = coded || choice.forwardDiff != MotionVector{};
            // The mode symbol sits between the two differentials, so the decoder knows the mode
            // before it looks for a second vector.
            WriteMvData(out, mvTable, choice.backwardDiff, second, false);
            PutModeSymbol(out, choice.mode);
            if (second) WriteMvData(out, mvTable, choice.forwardDiff, coded, false);
        } else if (choice.mode != Mode::kDirect) {
            WriteMvData(out, mvTable, choice.mode == Mode::kForward ? choice.forwardDiff : choice.backwardDiff, coded,
                        false);
            PutModeSymbol(out, choice.mode);
        }
        // Without a pattern no block follows, and the flag in the vector data has said so. A
        // direct macroblock without a pattern was skipped above.
        if (!coded) continue;
        out.Put(kPCbpCode[cbpTable][record.cbp], kPCbpLength[cbpTable][record.cbp]);
        BlockTransformCoding codings[6];
        for (int block = 0; block < 6; ++block) codings[block] = record.blocks[block].coding;
        MacroblockTransformSyntax syntax(codings, record.cbp, q);
        // Macroblock syntax goes out once, before the first block; block syntax goes right before
        // each block's own symbols.
        if (smallerTransforms) syntax.WriteMacroblock(out);
        for (int block = 0; block < 6; ++block) {
            if (!((record.cbp >> (5 - block)) & 1)) continue;
            if (smallerTransforms) syntax.WriteBlock(out, block);
            const PictureCoder::BlockRecord& b = record.blocks[block];
            for (uint32_t i = 0; i < b.symbolCount; ++i)
                CoefficientCoder::WriteSymbol(out, set, symbols[b.firstSymbol + i], escapes);
        }
    }
    // The decoder wants a few spare bits after the last macroblock.
    out.Put(0, 8);
    outcome->bytes = out.TakeBytes();
}

}  // namespace vc1
