// Codes tiles of WMA Lossless, keeping the prediction state that runs from
// one tile to the next exactly as the decoder will: pre-filter history, the
// LMS filters, their update speed and the residue coder's running mean.
// A tile is coded with prediction, or sent raw when that is smaller; a raw
// tile leaves the state as it was, as it does in the decoder.
//
// The coder can be cloned, so that an encoder can try several tool sets from
// the same state and keep the best.
#pragma once

#include <cstdint>
#include <memory>

#include "bit_writer.h"
#include "lossless_tool_set.h"

namespace wmalossless {

using bitstream::BitWriter;

class LosslessTileCoder {
public:
    static std::unique_ptr<LosslessTileCoder> Create(int channels, int bitsPerSample);
    virtual ~LosslessTileCoder() = default;
    virtual std::unique_ptr<LosslessTileCoder> Clone() const = 0;

    // Appends one tile of `count` samples per channel (`samples[c]`) to out.
    // A seekable tile restarts the state and sends `tools`; the other tiles
    // code with the tools of the last seekable one and ignore `tools`.
    // rawOnly skips prediction.
    virtual void Code(const int32_t* const* samples, int count, bool seekable, const LosslessToolSet& tools,
                      bool rawOnly, BitWriter& out) = 0;
};

}  // namespace wmalossless
