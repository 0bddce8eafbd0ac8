// Codes one B picture of a WMV3 stream, shown halfway between the two
// references around it: every macroblock predicts directly (from the next
// reference's co-located vector, scaled), forward, backward or from both,
// whichever costs least in SAD plus lambda times bits, and is skipped where
// nothing is left to code. Works on a PictureCoder's pictures and shares its
// residual coding.
#pragma once

#include <cstdint>
#include <vector>

#include "motion_compensation.h"
#include "picture_coder.h"

namespace vc1 {

class BPictureCoder {
public:
    enum class Mode : uint8_t { kDirect, kForward, kBackward, kInterpolated };

    explicit BPictureCoder(PictureCoder& coder);
    // Codes coder's loaded source into its current picture and writes the
    // picture's bits into outcome.
    void Code(PictureOutcome* outcome);

private:
    struct Choice {
        Mode mode = Mode::kDirect;
        bool skipped = false;
        MotionVector forwardDiff, backwardDiff;  // wrapped differentials, where sent
    };
    using Prediction = PictureCoder::MacroblockPrediction;

    void CodeMacroblock(int mbX, int mbY, PictureOutcome* outcome);
    // The predictor of one direction's vector from the vectors this picture
    // holds for its neighbours.
    MotionVector Predict(const std::vector<MotionVector>& field, int mbX, int mbY) const;
    // The best vector into one reference, from the starting candidates.
    MotionVector Search(bool fromAfter, int mbX, int mbY, MotionVector predicted, const MotionVector* starts,
                        int startCount, int* bestSad) const;
    // Luma (and with chroma, both chroma blocks) of the mode's prediction.
    void Form(Mode mode, int mbX, int mbY, MotionVector forwardMv, MotionVector backwardMv, bool chroma,
              Prediction* out) const;
    int LumaSad(int mbX, int mbY, const uint8_t* prediction) const;
    // Bits of the macroblock's mode and vectors, its pattern aside.
    int ModeBits(Mode mode, MotionVector forwardDiff, MotionVector backwardDiff) const;
    void Serialize(PictureOutcome* outcome);

    PictureCoder& coder;
    int mbw, mbh;
    // The vectors this picture leaves for each macroblock, as the decoder
    // keeps them for the prediction of the ones after.
    std::vector<MotionVector> forward, backward;
    std::vector<Choice> choices;
};

}  // namespace vc1
