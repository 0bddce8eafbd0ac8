/*
 * Turns one analysed frame into its bits at a given global step offset. Write sends the frame
 * header, then takes the subframes in order: each gets step sizes per band, is quantised, and has
 * its coefficients planned and sent by the coefficient coder. Scale factors sent in one subframe
 * are reused by the later ones of the frame through the per-channel state, so the order of
 * subframes matters. Write clears that state and the output first, which lets the encoder call it
 * again and again on one frame while it searches for the offset that fits its bit budget.
 */
#include "wmapro_frame_coder.h"

#include <algorithm>
#include <cmath>

#include "wmapro_tables.h"

namespace wmapro {

namespace {

// Fraction of a step below which a coefficient rounds to zero is 1 - bias:
// a slight dead zone saves bits on the many small coefficients.
constexpr float kRoundingBias = 0.42f;
// Scale factor differences the code table covers.
constexpr int kMaxScaleDelta = 60;

int Log2(int value) {
    int bits = 0;
    while ((value >> (bits + 1)) > 0) ++bits;
    return bits;
}

int RoundDiv(float value, int divisor) { return int(std::lround(value / float(divisor))); }

}  // namespace

FrameCoder::FrameCoder(const StreamLayout& streamLayout) : layout(streamLayout) {
    const size_t count = size_t(layout.Settings().channels);
    channels.resize(count);
    quantised.resize(count);
    factors.resize(count);
    quantSteps.resize(count);
    plans.resize(count);
    transmits.resize(count);
}

void FrameCoder::Write(const FrameAnalysis& frame, int offsetDb, BitWriter& out) {
    out.Clear();
    // Each call starts as a new frame with no factors sent. The old factor vector is moved along
    // only for its storage: ChooseSteps overwrites it before it is read.
    for (ChannelState& c : channels) c = ChannelState{false, 0, std::move(c.scaleFactors), 0};
    WriteTiling(frame, out);
    if (layout.Settings().channels > 1) out.PutBit(false);  // no post-processing matrix
    out.Put(0, 8);                                          // dynamic range gain, unused
    const bool trims = frame.trimStart > 0 || frame.trimEnd > 0;
    out.PutBit(trims);
    if (trims) {
        // One bit more than the frame length's own logarithm, so a whole frame can be trimmed: for
        // 2048 the width is Log2(4096) = 12, and the first frame's trim of 2048 fits.
        const int width = Log2(2 * layout.FrameLength());
        out.PutBit(frame.trimStart > 0);
        if (frame.trimStart > 0) out.Put(uint32_t(frame.trimStart), width);
        out.PutBit(frame.trimEnd > 0);
        if (frame.trimEnd > 0) out.Put(uint32_t(frame.trimEnd), width);
    }
    for (const SubframeAnalysis& subframe : frame.subframes) WriteSubframe(subframe, offsetDb, out);
    out.PutBit(true);  // end of frame
}

void FrameCoder::WriteTiling(const FrameAnalysis& frame, BitWriter& out) const {
    out.PutBit(true);  // every channel has the same tiling
    const int frameLength = layout.FrameLength();
    const int smallest = frameLength >> StreamLayout::kMaxSubframesLog2;
    // With 4 or 16 subframes at most, a first bit tells full length from shorter.
    const int lengthCodeBits = Log2(StreamLayout::kMaxSubframesLog2);
    int offset = 0;
    for (const SubframeAnalysis& subframe : frame.subframes) {
        // The last smallest-size slot of a frame needs no code.
        if (offset != frameLength - smallest) {
            // The shift is the number of halvings: a 256 subframe in a 2048 frame has shift 3,
            // sent as a 1 bit and then the value 2.
            int shift = 0;
            while ((frameLength >> shift) > subframe.length) ++shift;
            out.PutBit(shift != 0);
            if (shift != 0) out.Put(uint32_t(shift - 1), lengthCodeBits);
        }
        offset += subframe.length;
    }
}

void FrameCoder::WriteChannelTransform(const SubframeAnalysis& subframe, BitWriter& out) const {
    const int count = layout.Settings().channels;
    out.PutBit(false);  // no transform flag bit
    if (count == 2) {
        if (subframe.midSide) {
            out.PutBit(false);  // the stereo sum/difference pair
            out.PutBit(true);   // on every band
        } else {
            out.Put(0x2, 2);  // no transform
        }
        return;
    }
    // More channels: one group holding all, sent untransformed.
    for (int c = 0; c < count; ++c) out.PutBit(true);
    out.PutBit(false);
}

void FrameCoder::WriteQuantStep(int step, BitWriter& out) const {
    const int delta = step - layout.BaseQuantStep();
    if (delta >= -31 && delta <= 30) {
        out.PutSigned(delta, 6);
        return;
    }
    // 31 and -32 are kept out of the direct range to serve as escapes, and the rest follows in
    // 5-bit pieces that end with one below 31. A delta of 100 leaves 69 and is sent as 31, then
    // 31, 31, 7; a delta of 31 still needs a closing 0.
    int rest = delta > 0 ? delta - 31 : -32 - delta;
    out.PutSigned(delta > 0 ? 31 : -32, 6);
    while (rest >= 31) {
        out.Put(31, 5);
        rest -= 31;
    }
    out.Put(uint32_t(rest), 5);
}

int FrameCoder::ChooseSteps(const SubframeAnalysis& subframe, int channel, int offsetDb, bool send,
                            std::vector<int>& sf) {
    const std::vector<float>& shape = subframe.stepShapeDb[size_t(channel)];
    const std::vector<float>& floor = *subframe.stepFloorDb;
    const int bands = int(shape.size());
    ChannelState& state = channels[size_t(channel)];
    if (send) {
        // Each band's target is offset plus shape, but never finer than its floor, rounded to
        // units of kScaleStepDb.
        sf.resize(size_t(bands));
        for (int b = 0; b < bands; ++b)
            sf[size_t(b)] = RoundDiv(std::max(float(offsetDb) + shape[size_t(b)], floor[size_t(b)]), kScaleStepDb);
        // Keep neighbouring differences within the code table.
        for (int b = 1; b < bands; ++b) {
            // Limits run upwards from the neighbour already limited: factors 0, 90 become 0, 60,
            // and the next band may then lie between 0 and 120.
            const int low = sf[size_t(b - 1)] - kMaxScaleDelta;
            const int high = sf[size_t(b - 1)] + kMaxScaleDelta;
            sf[size_t(b)] = std::min(std::max(sf[size_t(b)], low), high);
        }
        state.scaleFactors = sf;
        state.maxScaleFactor = *std::max_element(sf.begin(), sf.end());
        // The loudest factor becomes the overall step, so Quantise, which subtracts each band's
        // distance from it, gets back the band's own target.
        return state.maxScaleFactor * kScaleStepDb;
    }
    // Reused factors: only the overall step follows this block's level.
    sf = state.scaleFactors;
    // The mean over bands of target minus the band's fixed distance from the maximum. With a 1 dB
    // scale step, targets 20 and 14 and distances 0 and -2 give (20 + 16) / 2 = 18, so the bands
    // use 18 and 16.
    float sum = 0;
    for (int b = 0; b < bands; ++b)
        sum += std::max(float(offsetDb) + shape[size_t(b)], floor[size_t(b)]) -
               float((sf[size_t(b)] - state.maxScaleFactor) * kScaleStepDb);
    return int(std::lround(sum / float(bands)));
}

void FrameCoder::Quantise(const SubframeAnalysis& subframe, int channel, int quantStep, const std::vector<int>& sf,
                          int maxFactor, int32_t* out) const {
    const std::vector<int>& edges = layout.BandEdges(subframe.length);
    const float* x = subframe.coefficients[size_t(channel)].data();
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        const int stepDb = quantStep - (maxFactor - sf[b]) * kScaleStepDb;
        const float inverse = float(std::pow(10.0, -stepDb / 20.0));
        for (int k = edges[b]; k < edges[b + 1]; ++k) {
            const float scaled = x[k] * inverse;
            // At a step of 20 dB the inverse is 0.1: 5.9 gives 0.59 + 0.42 and becomes 1, while
            // 5.7 gives 0.99 and becomes 0. The sign is put back afterwards, so rounding is
            // symmetric.
            const float magnitude = std::floor(std::fabs(scaled) + kRoundingBias);
            // Far beyond any sensible step: the escape codes carry 31 bits.
            const float clipped = std::min(magnitude, 1.0e9f);
            // The clip keeps the cast within int32_t, and four magnitudes of 1e9 still sum below
            // 2^32 in the coefficient coder's tuple test.
            out[k] = scaled < 0 ? -int32_t(clipped) : int32_t(clipped);
        }
    }
}

void FrameCoder::WriteSubframe(const SubframeAnalysis& subframe, int offsetDb, BitWriter& out) {
    const int count = layout.Settings().channels;
    const int length = subframe.length;
    // M/S needs the same steps on both channels: channel 1 copies channel 0's.
    for (int c = 0; c < count; ++c) {
        ChannelState& state = channels[size_t(c)];
        std::vector<int>& sf = factors[size_t(c)];
        if (subframe.midSide && c == 1) {
            sf = factors[0];
            quantSteps[1] = quantSteps[0];
            state.scaleFactors = sf;
            state.maxScaleFactor = channels[0].maxScaleFactor;
        } else {
            quantSteps[size_t(c)] = ChooseSteps(subframe, c, offsetDb, !state.sentScaleFactors, sf);
        }
    }
    // The step modifiers reach 128 above the subframe's step at most.
    const int base = *std::min_element(quantSteps.begin(), quantSteps.end());
    // Must come before Quantise, which uses the lowered step. Steps 30 and 170 become 30 and 158:
    // that channel is coded more finely than asked.
    for (int& step : quantSteps) step = std::min(step, base + 128);
    bool anyTransmits = false;
    for (int c = 0; c < count; ++c) {
        quantised[size_t(c)].resize(size_t(length));
        Quantise(subframe, c, quantSteps[size_t(c)], factors[size_t(c)], channels[size_t(c)].maxScaleFactor,
                 quantised[size_t(c)].data());
        const std::vector<int32_t>& q = quantised[size_t(c)];
        transmits[size_t(c)] = std::any_of(q.begin(), q.end(), [](int32_t v) { return v != 0; });
        anyTransmits = anyTransmits || transmits[size_t(c)];
    }

    out.PutBit(false);  // no extended header
    out.PutBit(false);  // reserved
    if (count > 1) WriteChannelTransform(subframe, out);
    for (int c = 0; c < count; ++c) out.PutBit(transmits[size_t(c)]);
    // An all-zero subframe ends after its flags. No factors are sent then, so sentScaleFactors
    // stays false and the next subframe chooses its own.
    if (anyTransmits) {
        for (int c = 0; c < count; ++c)
            plans[size_t(c)] = transmits[size_t(c)] ? coder.Choose(quantised[size_t(c)].data(), length)
                                                    : CoefficientCoder::Plan{};
        out.PutBit(true);  // vector counts follow
        const int countBits = CoefficientCoder::VectorCountBits(length);
        for (int c = 0; c < count; ++c) out.Put(uint32_t(plans[size_t(c)].vectorCount / 4), countBits);

        // One step for the subframe, the channels above it by modifiers.
        WriteQuantStep(base, out);
        if (count > 1) {
            int widest = 0;
            for (int c = 0; c < count; ++c) widest = std::max(widest, quantSteps[size_t(c)] - base);
            // Modifiers are sent less one, since zero has its own flag: a widest of 128 needs
            // Log2(127) + 1 = 7 bits, the most the 3-bit field can state. A widest of 1 needs
            // none, as the flag alone says it.
            const int modifierBits = widest > 1 ? Log2(widest - 1) + 1 : 0;
            out.Put(uint32_t(modifierBits), 3);
            for (int c = 0; c < count; ++c) {
                const int modifier = quantSteps[size_t(c)] - base;
                out.PutBit(modifier != 0);
                if (modifier != 0 && modifierBits > 0) out.Put(uint32_t(modifier - 1), modifierBits);
            }
        }
        for (int c = 0; c < count; ++c) {
            ChannelState& state = channels[size_t(c)];
            if (!state.sentScaleFactors) {
                if (state.codedSubframes > 0) out.PutBit(true);  // new factors in a later subframe
                out.Put(uint32_t(kScaleStepDb - 1), 2);
                int previous = 45 / kScaleStepDb;
                // Only differences between factors matter, so all are shifted to make the first
                // equal the starting value. With a 1 dB scale step, 50, 52, 49 shift by -5 to 45,
                // 47, 44 and are coded as 0, +2, -3. The limit in ChooseSteps keeps these
                // differences inside the table.
                const int shift = previous - factors[size_t(c)][0];
                for (int sf : factors[size_t(c)]) {
                    const HuffCode code = kScaleTable[sf + shift - previous + kScaleSymbolOfZero];
                    out.Put(code.code, code.length);
                    previous = sf + shift;
                }
                state.sentScaleFactors = true;
            } else {
                out.PutBit(false);  // keep the factors already sent
            }
        }
        for (int c = 0; c < count; ++c)
            if (transmits[size_t(c)]) coder.Write(quantised[size_t(c)].data(), length, plans[size_t(c)], out);
    }
    // Counts silent subframes too, so the first factors sent after one still get the flag bit.
    for (ChannelState& state : channels) ++state.codedSubframes;
}

}  // namespace wmapro
