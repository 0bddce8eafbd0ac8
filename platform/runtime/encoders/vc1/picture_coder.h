// Codes one picture (I or P) of a WMV3 stream: decides every macroblock,
// reconstructs it as the decoder will, and writes the picture's bits.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "block_transform_choice.h"
#include "coarse_motion_field.h"
#include "coefficient_coder.h"
#include "four_vector_prediction.h"
#include "half_sample_planes.h"
#include "loop_filter.h"
#include "macroblock_quantizer.h"
#include "motion_compensation.h"
#include "motion_range.h"
#include "padded_plane.h"

namespace vc1 {

using bitstream::BitWriter;

// What the sequence header fixes for every picture.
struct SequenceFlags {
    bool explicitQuantizer = true;   // each picture says uniform or non-uniform
    bool loopFilter = false;         // reconstructions pass the in-loop deblocking filter
    bool variableTransform = false;  // inter blocks may take 8x4, 4x8 and 4x4 transforms
    // DQUANT 1: flat macroblocks of P pictures may take a finer quantizer.
    bool macroblockQuantizer = false;
    bool bPictures = false;       // B pictures between the references (MAXBFRAMES 1)
    bool extendedMotion = false;  // each P picture picks the range of its vectors (not with B pictures)
};

struct PictureSettings {
    bool intra = true;
    int pquant = 8;        // 1..31
    bool uniform = true;   // uniform or non-uniform reconstruction
    int frameCounter = 0;  // picture number mod 4
    int rnd = 1;           // rounding control of motion compensation
    bool repeat = false;   // P: every macroblock skipped, the reference shown again
    // The levels of inter blocks, and whether one is coded at all, chosen by
    // squared error plus lambda times bits rather than by a fixed dead zone.
    bool rdQuantization = true;
    // P: where the guesses from SAD and deviation are close, a macroblock is
    // coded both intra and inter and the one of lower squared error plus
    // lambda times bits is kept.
    bool rdModeDecision = true;
    // With extended vectors: the widest range (MVRANGE, 0..3) the picture
    // may take; motion beyond it is followed to the range's edge.
    int widestMotionRange = 3;
    // P: a macroblock may take one vector per luma block where that costs
    // less squared error plus lambda times bits than one vector.
    bool fourVectors = false;
};

// What a coded picture came to.
struct PictureOutcome {
    std::vector<uint8_t> bytes;
    int intraMacroblocks = 0;
    int skippedMacroblocks = 0;
    // Over the macroblocks that were not skipped: their count, the luma SAD
    // of the best motion, and the luma deviation from each block's mean.
    int codedMacroblocks = 0;
    int64_t motionError = 0;
    int64_t intraError = 0;
    // Coded macroblocks at the flat macroblocks' finer quantizer, and the
    // intra ones of them.
    int finerMacroblocks = 0;
    int finerIntraMacroblocks = 0;
    // Coded inter blocks by their transform: 8x8, 8x4, 4x8, 4x4.
    int blocksByTransform[4] = {};
    int motionRange = 0;  // MVRANGE: 0 is the sequence's default
    int fourVectorMacroblocks = 0;
    // B pictures: macroblocks by how they predict (direct, forward,
    // backward, both), the skipped ones included.
    int macroblocksByMode[4] = {};
};

class PictureCoder {
public:
    // macroblocksWide x macroblocksHigh, at least 1 x 1.
    PictureCoder(int macroblocksWide, int macroblocksHigh, SequenceFlags flags);

    // The picture to code, at its visible size; the rest of the aligned area
    // repeats the edges.
    void LoadSource(const uint8_t* const planes[3], const int strides[3], int width, int height);
    // Codes the loaded source against the committed reference (P) or alone
    // (I) into `outcome`; the reconstruction is kept apart until Commit.
    void Code(const PictureSettings& settings, PictureOutcome* outcome);
    // Codes the loaded source as a B picture between the reference before
    // the last committed one (forward) and the last (backward); it is shown
    // between them and is no reference itself. Needs bPictures and two
    // committed pictures, the last a P picture.
    void CodeB(const PictureSettings& settings, PictureOutcome* outcome);
    // Makes the last coded picture the reference of the next one.
    void Commit();
    // Mean absolute difference between the source and the reference at
    // zero motion, sampled sparsely: a cheap measure of change.
    double ChangeFromReference() const;
    // Mean absolute difference between the 8x8 block means of the source
    // and of the reference: what changed at a scale that noise hardly
    // touches.
    double CoarseChange() const;
    // The same between the source's 4x4 means and the reference's where
    // the coarse motion search puts them (with extended vectors; otherwise
    // CoarseChange).
    double CompensatedCoarseChange();
    // Mean absolute deviation of the source from its 16x16 means, sampled
    // the same way: a measure of the picture's detail.
    double SourceActivity() const;

    // The committed picture that the next one predicts from.
    const PaddedPicture& Reference() const { return reference; }
    // With B pictures: the committed picture before Reference().
    const PaddedPicture& Previous() const { return previous; }
    // The last coded picture, committed or not.
    const PaddedPicture& Current() const { return haveCurrent ? current : reference; }

private:
    friend class BPictureCoder;

    struct BlockRecord {
        int16_t dcDiff = 0;
        uint32_t firstSymbol = 0;
        uint16_t symbolCount = 0;
        BlockTransformCoding coding;  // inter blocks
    };
    enum class MbKind : uint8_t { kSkipped, kInter, kIntra };
    struct MacroblockRecord {
        MbKind kind = MbKind::kIntra;
        uint8_t cbp = 0;        // bit 5 = Y0 ... bit 0 = Cr: blocks with symbols
        uint8_t cbpSymbol = 0;  // I pictures: the pattern after luma prediction
        bool acPred = false;    // I pictures: first row or column predicted
        bool hybridSent = false;
        bool hybridFromA = false;
        bool fineQuantizer = false;  // coded at the flat macroblocks' quantizer
        MotionVector diff;           // wrapped differential, quarter samples
        BlockRecord blocks[6];
        // Four vectors: each luma block's differential, and (bit n) whether
        // block n sends HYBRIDPRED and whether that says A.
        bool fourVectors = false;
        MotionVector blockDiff[4];
        uint8_t blockHybridSent = 0, blockHybridFromA = 0;
    };
    using Predictor = VectorPredictor;

    // The motion-compensated prediction of a macroblock, and one block's view of it.
    struct MacroblockPrediction {
        uint8_t luma[256], cb[64], cr[64];
        const uint8_t* Block(int block, int* stride) const {
            *stride = block < 4 ? 16 : 8;
            return block < 4 ? luma + 16 * 8 * (block >> 1) + 8 * (block & 1) : block == 4 ? cb : cr;
        }
    };

    void CodeIntraMacroblock(int mbX, int mbY, bool inPPicture, MacroblockRecord& record);
    // Both chroma blocks of the prediction at luma vector mv.
    void PredictChromaBlocks(int mbX, int mbY, MotionVector mv, MacroblockPrediction* out) const;
    // Codes the residual of the prediction at mv; the macroblock becomes a
    // skipped one when nothing is left and mv is what the predictor gives.
    // residualVanishes: ResidualVanishes already found nothing to code, so
    // the blocks are not transformed again.
    // perBlock: a four-vector macroblock's block vectors, mv then the one
    // its chroma follows.
    void CodeInterMacroblock(int mbX, int mbY, MotionVector mv, const Predictor& predictor,
                             const MacroblockPrediction& prediction, bool residualVanishes, MacroblockRecord& record,
                             const MotionVector* perBlock = nullptr);
    // Codes the macroblock with four vectors instead when a search of its
    // blocks finds them cheaper, and keeps whichever costs less.
    void TryFourVectors(int mbX, int mbY, MotionVector mv, int sad, const Predictor& predictor,
                        MacroblockRecord& record);
    MotionVector SearchBlockMotion(int mbX, int mbY, int block, MotionVector start, const Predictor& predictor,
                                   int* sad);
    int BlockSubsampleSad(int mbX, int mbY, int block, MotionVector mv) const;
    // The vector, pattern and hybrid bits of a four-vector macroblock whose
    // blocks with coefficients are `pattern`.
    int FourVectorBits(const MacroblockRecord& record, uint8_t pattern) const;
    // What a four-vector macroblock's CBPCY says: luma blocks with a vector
    // differential or coefficients, chroma blocks with coefficients.
    static uint8_t FourVectorPattern(const MacroblockRecord& record);
    // The luma blocks' differentials and hybrid choices of a four-vector
    // macroblock whose block vectors are in place.
    void FourVectorDifferentials(int mbX, int mbY, const MotionVector vectors[4], MacroblockRecord& record) const;
    // A macroblock's vector, and each of its luma blocks'.
    void SetVectors(size_t mb, MotionVector mv, const MotionVector* perBlock);
    // The six residual blocks of the prediction: their levels in record,
    // the coded ones in record.cbp, what coding each saves (InterBlock).
    void CodeResidualBlocks(int mbX, int mbY, const MacroblockPrediction& prediction, bool residualVanishes,
                            MacroblockRecord& record, int16_t reconstructed[6][64], float saving[6]);
    // Prediction plus the residual of the blocks record.cbp keeps into the
    // current picture; the others lose their levels.
    void ReconstructInter(int mbX, int mbY, const MacroblockPrediction& prediction, const int16_t reconstructed[6][64],
                          MacroblockRecord& record);
    bool ResidualVanishes(int mbX, int mbY, const MacroblockPrediction& prediction);
    int SubsampleSad(int mbX, int mbY, MotionVector mv) const;
    // Transform, quantize and reconstruct one intra block: its DC
    // differential in record, its levels, and whether its DC came from the
    // left; returns the DC.
    int IntraBlock(const int16_t samples[64], int block, int mbX, int mbY, bool inPPicture, BlockRecord& record,
                   int16_t reconstructed[64], int32_t levels[64], bool* fromLeft);
    // I pictures: codes the six blocks' levels with or without AC
    // prediction, whichever costs fewer bits.
    void CodeIntraLevels(int mbX, int mbY, int32_t levels[6][64], const bool fromLeft[6], MacroblockRecord& record);
    int16_t* EdgesOf(int block, int mbX, int mbY);
    // Whether a residual block quantizes to nothing: from its absolute sum
    // alone (no coefficients given), or from its coefficients.
    bool BlockVanishes(int absoluteSum, const float* coefficients) const;
    // Same for a residual block; false when nothing is left to code.
    // *saving: with RD quantization, what coding the block saves in squared
    // error plus lambda times its symbol bits over leaving it empty.
    // luma: the block may take a smaller transform.
    bool InterBlock(const int16_t residual[64], int absoluteSum, bool luma, BlockRecord& record,
                    int16_t reconstructed[64], float* saving);
    // RD quantization: the coded blocks of an inter macroblock (in *cbp)
    // that save less than the vector and pattern bits they cost are left
    // empty.
    void DropUnprofitableBlocks(const float saving[6], MotionVector mv, const Predictor& predictor,
                                const MacroblockRecord& record, uint8_t* cbp) const;
    // The vector and pattern symbols' bits of an inter macroblock, in the
    // first tables; nothing coded at the predicted vector is a skip, a bit.
    int MacroblockBits(MotionVector mv, const Predictor& predictor, uint8_t pattern) const;
    // Squared error plus lambda times bits of the macroblock just coded (in
    // record and the current picture); mv: an inter one's vector.
    float CodedCost(int mbX, int mbY, const MacroblockRecord& record, const Predictor& predictor,
                    MotionVector mv) const;
    int PredictDc(int block, int mbX, int mbY, bool inPPicture, bool* fromLeft) const;
    // The quantizer a coded macroblock's blocks took.
    int QuantizerOf(const MacroblockRecord& record) const {
        return record.fineQuantizer ? macroblockQuantizers.FineQuantizer() : settings.pquant;
    }
    Predictor PredictMotion(int mbX, int mbY) const;
    // The smallest range that holds this picture's motion, from a coarse
    // estimate of it (made once per source and reference).
    void ChooseMotionRange();
    // thorough: every macroblock's vector, however small the motion.
    void EstimateCoarseMotion(bool thorough);
    MotionVector SearchMotion(int mbX, int mbY, const Predictor& predictor, int* sad);
    int MotionCost(MotionVector mv, const Predictor& p) const;
    void AppendSymbols(const int32_t levels[64], const uint8_t* scan, int start, BlockRecord& record);
    void Serialize(PictureOutcome* outcome);
    int& DcAt(int plane, int x, int y);
    int DcAt(int plane, int x, int y) const;

    int mbw, mbh;
    SequenceFlags flags;
    PictureSettings settings;
    PaddedPicture source, reference, current;
    PaddedPicture previous;        // with B pictures: the reference before `reference`
    bool haveCurrent = false;      // current holds a picture coded since the last Commit
    HalfSamplePlanes halfSamples;  // of the reference, for the motion search
    MotionRange range;             // of the picture being coded
    CoarseMotionField coarseMotion;
    bool coarseReferenceSet = false, coarseFieldCurrent = false, coarseFieldThorough = false;
    bool haveReference = false;
    std::vector<MacroblockRecord> records;
    std::vector<RunLevel> symbols;
    std::vector<MotionVector> vectors, previousVectors;  // per macroblock
    std::vector<MotionVector> blockVectors;              // per luma block, 2 mbw x 2 mbh
    std::vector<uint8_t> intraMb;                        // per macroblock, this picture
    std::vector<FilteredMacroblock> filterInput;         // per macroblock, for the loop filter
    // Quantized DC per 8x8 block: luma (2mbw x 2mbh), then Cb and Cr.
    std::vector<int> dcLuma, dcCb, dcCr;
    std::vector<uint8_t> codedLuma;  // I pictures: luma blocks with symbols
    // I pictures: each block's first-row levels (columns 1..7), then its
    // first-column levels (rows 1..7), for AC prediction; luma, Cb, Cr.
    std::vector<int16_t> acEdges[3];
    int lambda = 1;  // bits -> SAD units
    MacroblockQuantizer macroblockQuantizers;
    bool flatnessMeasured = false;  // of the loaded source
    // The quantizer of the macroblock being coded: the picture's, or the
    // finer one of flat macroblocks.
    int quant = 8;
    // Whether the smaller transforms saved more than the macroblocks paid to
    // signal them in the last P picture; what they would save in this one.
    bool smallerTransformsPay = true, smallerTransformsPayNext = true;
    double transformSavings = 0;
};

}  // namespace vc1
