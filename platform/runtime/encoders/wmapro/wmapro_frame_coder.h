// Writes one frame's bits from its analysed blocks at a given global step
// offset: tiling, trims, channel transform, quantiser steps, scale factors and
// coefficients. The rate control calls it with different offsets until the
// frame fits its budget.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "wmapro_coefficient_coder.h"
#include "wmapro_stream_layout.h"

namespace wmapro {

using bitstream::BitWriter;

// One subframe: all channels share its position and length.
struct SubframeAnalysis {
    int length = 0;
    bool midSide = false;  // stereo: channel 0 carries (L+R)/2, channel 1 (R-L)/2
    // Per coded channel: transform coefficients, and the wanted quantiser step
    // of each band (dB) relative to the frame's global offset.
    std::vector<std::vector<float>> coefficients;
    std::vector<std::vector<float>> stepShapeDb;
    // Steps below these (dB) buy nothing audible.
    const std::vector<float>* stepFloorDb = nullptr;
};

struct FrameAnalysis {
    std::vector<SubframeAnalysis> subframes;
    int trimStart = 0;  // samples the decoder drops at the start, 0 for none
    int trimEnd = 0;    // ... at the end
};

class FrameCoder {
public:
    explicit FrameCoder(const StreamLayout& layout);

    // The frame's bits up to its end bit (the packetiser adds the length field
    // and the more-frames bit) at global step offset offsetDb.
    void Write(const FrameAnalysis& frame, int offsetDb, BitWriter& out);

    // Scale factors move in steps of this many dB.
    static constexpr int kScaleStepDb = 2;

private:
    struct ChannelState {
        bool sentScaleFactors = false;
        int codedSubframes = 0;
        std::vector<int> scaleFactors;  // the last sent set
        int maxScaleFactor = 0;
    };

    void WriteTiling(const FrameAnalysis& frame, BitWriter& out) const;
    void WriteSubframe(const SubframeAnalysis& subframe, int offsetDb, BitWriter& out);
    void WriteChannelTransform(const SubframeAnalysis& subframe, BitWriter& out) const;
    void WriteQuantStep(int step, BitWriter& out) const;
    // Steps from the shape: scale factors (when this channel sends them) and
    // the quantiser step of the channel, which it returns.
    int ChooseSteps(const SubframeAnalysis& subframe, int channel, int offsetDb, bool send, std::vector<int>& factors);
    void Quantise(const SubframeAnalysis& subframe, int channel, int quantStep, const std::vector<int>& factors,
                  int maxFactor, int32_t* out) const;

    const StreamLayout& layout;
    CoefficientCoder coder;
    std::vector<ChannelState> channels;
    // Per channel of the current subframe.
    std::vector<std::vector<int32_t>> quantised;
    std::vector<std::vector<int>> factors;
    std::vector<int> quantSteps;
    std::vector<CoefficientCoder::Plan> plans;
    std::vector<bool> transmits;
};

}  // namespace wmapro
